#!/usr/bin/env python3
"""forest-fire ending with Enter held, while Allegro's input thread handles the focus leaving the
closed window during the keyboard's removal: a race that is rare on a PC (the arm64 program,
several times slower under emulation, met it about once in sixty rounds). A preloaded library
(slow_keyboard_removal.cpp) makes it certain. Each ending must still be the one documented, with
nothing on stderr and nothing left behind, not a segmentation fault.

Usage: keyboard_removal.py PATH/TO/forest-fire PATH/TO/slow_keyboard_removal.so [ARTIFACT_DIR]
"""
import os
import signal
import sys
import tempfile

from end_to_end import Desktop, Program
from picture_judge import Failure
from termination import burning, ends_with, no_core_file

ENDINGS = {
    "SIGTERM": (lambda program: program.process.send_signal(signal.SIGTERM), -signal.SIGTERM),
    "SIGINT": (lambda program: program.process.send_signal(signal.SIGINT), -signal.SIGINT),
    "SIGHUP": (lambda program: program.process.send_signal(signal.SIGHUP), -signal.SIGHUP),
    "SIGQUIT": (lambda program: program.process.send_signal(signal.SIGQUIT), -signal.SIGQUIT),
    "Esc": (lambda program: program.key("keydown", "Escape"), 0),
}


def main():
    binary, preload = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    artifacts = sys.argv[3] if len(sys.argv) > 3 else tempfile.mkdtemp(prefix="forest-fire-")
    os.makedirs(artifacts, exist_ok=True)
    # ASan wants its runtime first among the libraries; the preload comes first.
    asan = os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
    for name, (end, status) in ENDINGS.items():
        desktop = Desktop(artifacts)
        try:
            # Program gives the window the keyboard focus, which it loses when it closes.
            program = Program(desktop, binary, preexec_fn=no_core_file,
                              wrapper=("env", f"LD_PRELOAD={preload}", f"ASAN_OPTIONS={asan}"))
            try:
                burning(program)
                end(program)
                how = ends_with(program, status)
            finally:
                desktop.run("xdotool", "keyup", "Return", "Escape")
                program.kill()
            desktop.close()
            desktop.check_nothing_left()
        except Failure as failure:
            print(f"FAIL: {name} with Enter held: {failure}")
            return 1
        finally:
            desktop.close()
        print(f"ok: {name} with Enter held: ended by {how}")
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())

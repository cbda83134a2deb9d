#!/usr/bin/env python3
"""forest-fire ended from outside, as a desktop may end it: a termination signal, the X server
stopping, its window destroyed by another program. Each case runs ROUNDS times, because a crash
on the way out depends on what the main loop happens to be doing; each round passes only when
the program ends within a few seconds with the status expected and nothing else on stderr.

Usage: termination.py PATH/TO/forest-fire CASE [ARTIFACT_DIR]
CASE is one of: sigterm-while-burning, sigint-while-burning, x-server-stops-while-burning,
window-destroyed-while-idle, sigint-ignored-by-parent.
"""
import os
import signal
import sys
import tempfile
import time

from end_to_end import Desktop, Program, poll
from picture_judge import Failure

ROUNDS = 10
END_SECONDS = 5


def burning(program):
    """Holds Enter, so that every pass makes a forest and draws its first generation."""
    program.key("keydown", "Return")
    time.sleep(0.3)


def ending(code):
    """A process's return code as a person reads it: Popen gives a signal as its negative."""
    return f"signal {signal.Signals(-code).name}" if code < 0 else f"status {code}"


def ends_with(program, status, stderr_start=None):
    code = poll(f"forest-fire to end within {END_SECONDS} s", program.process.poll, END_SECONDS)
    program.stderr.seek(0)
    stderr = program.stderr.read().decode().strip()
    how = ending(code)
    if code != status:
        raise Failure(f"forest-fire ended by {how}, not {ending(status)}; stderr: {stderr!r}")
    if stderr_start is None and stderr:
        raise Failure(f"forest-fire ended by {how} as it should, but wrote {stderr!r}")
    if stderr_start is not None and (len(stderr.splitlines()) != 1
                                     or not stderr.startswith(stderr_start)):
        raise Failure(f"expected one line on stderr starting {stderr_start!r}, got {stderr!r}")
    return how


def by_signal(number):
    def case(desktop, binary):
        program = Program(desktop, binary)
        try:
            burning(program)
            program.process.send_signal(number)
            return ends_with(program, -number)
        finally:
            desktop.run("xdotool", "keyup", "Return")
            program.kill()
    return case


def x_server_stops(desktop, binary):
    program = Program(desktop, binary)
    try:
        burning(program)
        desktop.close()
        return ends_with(program, 1, "forest-fire: lost the connection to the X server")
    finally:
        program.kill()


def window_destroyed(desktop, binary):
    program = Program(desktop, binary)
    try:
        desktop.xdotool("windowclose", program.window)
        return ends_with(program, 1, "forest-fire: the window was destroyed by another program")
    finally:
        program.kill()


def sigint_ignored(desktop, binary):
    """A program started in the background by a shell script has SIGINT ignored: it stays so."""
    def ignore_sigint():
        signal.signal(signal.SIGINT, signal.SIG_IGN)

    program = Program(desktop, binary, preexec_fn=ignore_sigint)
    try:
        burning(program)
        program.process.send_signal(signal.SIGINT)
        time.sleep(0.5)
        program.key("keyup", "Return")
        program.check_running()
        before = program.shot("after-ignored-sigint")
        program.press("Return")
        poll("a new forest after the ignored SIGINT",
             lambda: True if program.shot("new-forest").rgb != before.rgb else None, 10)
        program.press("Escape")
        return ends_with(program, 0)
    finally:
        program.kill()


CASES = {
    "sigterm-while-burning": by_signal(signal.SIGTERM),
    "sigint-while-burning": by_signal(signal.SIGINT),
    "x-server-stops-while-burning": x_server_stops,
    "window-destroyed-while-idle": window_destroyed,
    "sigint-ignored-by-parent": sigint_ignored,
}


def main():
    binary, case = os.path.abspath(sys.argv[1]), CASES[sys.argv[2]]
    artifacts = sys.argv[3] if len(sys.argv) > 3 else tempfile.mkdtemp(prefix="forest-fire-end-")
    os.makedirs(artifacts, exist_ok=True)
    started = time.monotonic()
    for round in range(1, ROUNDS + 1):
        desktop = None
        try:
            desktop = Desktop(artifacts)
            how = case(desktop, binary)
        except Exception as failure:  # any failure ends in one line that says what it was
            what = "" if isinstance(failure, Failure) else f"{type(failure).__name__}: "
            print(f"FAIL in round {round} of {ROUNDS}: {what}{failure}")
            return 1
        finally:
            if desktop:
                desktop.close()
        print(f"round {round}: ended by {how}")
    print(f"PASS: {ROUNDS} rounds of {sys.argv[2]} in {time.monotonic() - started:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""forest-fire when a start-up step fails: it must end at once with a non-zero status and one
line on stderr that names the step, and leave no shared memory behind.

Usage: startup_failure.py PATH/TO/forest-fire STEP [PRELOAD_LIBRARY]
STEP is no-display (DISPLAY unset), or one of the Allegro calls install_allegro,
install_keyboard, set_gfx_mode or create_bitmap, which PRELOAD_LIBRARY makes fail while the
program runs on a private Xvfb where everything else works; or XShmAttach or second-connection,
which it makes the X server refuse: the picture's shared memory, or the connection that watches
the window.
"""
import os
import signal
import subprocess
import sys
import tempfile

from end_to_end import Desktop, shared_memory_of
from picture_judge import Failure

# The line the program must print for each step: what failed, then why.
EXPECTED = {
    "no-display": "forest-fire: cannot start Allegro: DISPLAY is not set",
    "install_allegro": "forest-fire: cannot start Allegro: install_allegro failed on purpose",
    "install_keyboard": "forest-fire: cannot install the keyboard: install_keyboard failed",
    "set_gfx_mode": "forest-fire: cannot open the 800 x 600 window: set_gfx_mode failed",
    "create_bitmap": "forest-fire: cannot create the 800 x 600 back buffer: create_bitmap failed",
    "XShmAttach": "forest-fire: the X server :",
    "second-connection": "forest-fire: cannot watch the window: the X server :",
}
# And how the line goes on after the display's number.
ENDING = {
    "XShmAttach": " refused request ",
    "second-connection": " refused a second connection",
}
SECONDS = 30


def run(binary, env, step):
    """Runs the program; returns its pid once it has ended as it should."""
    with subprocess.Popen([binary], env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True) as done:
        try:
            stderr = done.communicate(timeout=SECONDS)[1]
        except subprocess.TimeoutExpired:
            done.kill()
            raise Failure(f"forest-fire still running {SECONDS} s after {step} was made to "
                          "fail; it must give up at once") from None
    lines = stderr.splitlines()
    print(f"{step}: exit status {done.returncode}; stderr: {stderr.strip()!r}")
    if done.returncode < 0:
        raise Failure(f"forest-fire crashed (signal {signal.Signals(-done.returncode).name}) "
                      f"when {step} failed, instead of exiting with a message")
    if done.returncode == 0:
        raise Failure(f"forest-fire exited with status 0 when {step} failed")
    if (len(lines) != 1 or not lines[0].startswith(EXPECTED[step]) or
            ENDING.get(step, "") not in lines[0]):
        raise Failure(f"expected one line on stderr starting {EXPECTED[step]!r}"
                      + (f" and then {ENDING[step]!r}" if step in ENDING else ""))
    return done.pid


def main():
    binary, step = os.path.abspath(sys.argv[1]), sys.argv[2]
    try:
        if step == "no-display":
            env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
            pid = run(binary, env, step)
            if shared_memory_of({pid}):
                raise Failure("shared memory left behind with no display")
        else:
            with tempfile.TemporaryDirectory() as artifacts:
                desktop = Desktop(artifacts)
                try:
                    # ASan wants its runtime first among the libraries; the preload comes first.
                    env = dict(desktop.env, LD_PRELOAD=os.path.abspath(sys.argv[3]),
                               FOREST_FIRE_FAIL=step,
                               ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") +
                               ":verify_asan_link_order=0")
                    desktop.pids.add(run(binary, env, step))
                finally:
                    desktop.close()
                desktop.check_nothing_left()
    except Failure as failure:
        print(f"FAIL: {failure}")
        return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())

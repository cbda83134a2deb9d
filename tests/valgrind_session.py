#!/usr/bin/env python3
"""forest-fire under Valgrind's memcheck for scripted sessions in a private Xvfb: a few forests,
then many, each followed by Enter held and Esc. Passes when memcheck finds no error and no leak,
and the heap in use at exit is the same after 3 forests as after 30.

Usage: valgrind_session.py PATH/TO/forest-fire [LOG_DIR]
"""
import os
import re
import sys
import tempfile

from end_to_end import Program, poll, run_on_desktop
from picture_judge import Failure

FORESTS = (3, 30)
PRESSES = 6          # of Enter, for one new forest
PRESS_SECONDS = 10   # to wait for it after each
VALGRIND = [
    "valgrind",
    "--fair-sched=yes",  # else the busy main loop starves Allegro's input thread
    "--leak-check=full",
    "--errors-for-leak-kinds=definite,indirect,possible",
    "--error-exitcode=99",
]


def session(desktop, binary, forests, log):
    """Runs one session and returns memcheck's heap in use at exit as (bytes, blocks)."""
    program = Program(desktop, binary, wrapper=[*VALGRIND, f"--log-file={log}"], start_seconds=60)
    try:
        previous = program.shot(f"{forests}-start")
        for forest in range(forests):
            # Keys are read by level, and under Valgrind on a busy machine the program may not
            # look at the keyboard while Enter is down: press it again until a forest shows.
            def new_forest():
                pic = program.shot(f"{forests}-forest-{forest}")
                return pic if pic.rgb != previous.rgb else None

            for press in range(1, PRESSES + 1):
                program.press("Return", 0.3)
                try:
                    previous = poll(f"forest {forest + 1} of {forests} on screen", new_forest,
                                    PRESS_SECONDS, 0.2)
                    break
                except Failure:
                    if press == PRESSES:
                        raise Failure(f"{PRESSES} presses of Enter, {PRESS_SECONDS} s apart, made "
                                      f"no forest {forest + 1} of {forests}") from None
        program.press("Return", 2)
        program.press("Escape", 0.3)
        program.exits_with(0, 120)
    finally:
        program.kill()

    with open(log) as f:
        report = f.read()
    errors = re.search(r"ERROR SUMMARY: (\d+) errors", report)
    in_use = re.search(r"in use at exit: ([\d,]+) bytes in ([\d,]+) blocks", report)
    if not errors or not in_use:
        raise Failure(f"no memcheck summary in {log}")
    if errors.group(1) != "0":
        raise Failure(f"memcheck found {errors.group(1)} errors; see {log}")
    used = tuple(int(n.replace(",", "")) for n in in_use.groups())
    print(f"ok: {forests} forests: no memcheck error or leak, {used[0]} bytes in {used[1]} "
          "blocks in use at exit")
    return used


def main():
    binary = os.path.abspath(sys.argv[1])
    logs = sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp(prefix="forest-fire-valgrind-")

    def checks(desktop):
        in_use = [session(desktop, binary, n, os.path.join(logs, f"memcheck-{n}.log"))
                  for n in FORESTS]
        if in_use[0] != in_use[1]:
            raise Failure(f"heap in use at exit grew with the forests: {in_use[0]} after "
                          f"{FORESTS[0]}, {in_use[1]} after {FORESTS[1]} (bytes, blocks)")

    return run_on_desktop(logs, checks)


if __name__ == "__main__":
    sys.exit(main())

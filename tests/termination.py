#!/usr/bin/env python3
"""forest-fire ended from outside, as a desktop may end it: a termination signal at any moment
from its first instant, the X server stopping, its window destroyed by another program. Each
case runs ROUNDS times, each in a fresh Xvfb, because a crash on the way out depends on what the
program happens to be doing; each round passes only when the program ends within a few seconds
with the status expected and nothing else on stderr, and leaves no shared memory behind.

Usage: termination.py PATH/TO/forest-fire CASE [ARTIFACT_DIR]
CASE is one of the keys of CASES below.
"""
import os
import random
import resource
import signal
import subprocess
import sys
import tempfile
import time

from end_to_end import START_SECONDS, Desktop, Program, poll
from picture_judge import Failure

ROUNDS = 10
END_SECONDS = 5
# Requests sent during start-up are spread over this much more than the time the window takes
# to appear, so that the last rounds fall on the first passes of the loop.
START_UP_MARGIN = 1.25


def burning(program):
    """Holds Enter, so that every pass makes a forest and draws its first generation."""
    program.key("keydown", "Return")
    time.sleep(0.3)


def ending(code):
    """A process's return code as a person reads it: Popen gives a signal as its negative."""
    return f"signal {signal.Signals(-code).name}" if code < 0 else f"status {code}"


def no_core_file():
    """SIGQUIT's default action dumps core: not into the test's folder."""
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def ignore_sigint():
    """As a shell script does for the programs it starts in the background."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)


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
    def case(desktop, binary, moment):
        program = Program(desktop, binary, preexec_fn=no_core_file)
        try:
            burning(program)
            program.process.send_signal(number)
            return ends_with(program, -number)
        finally:
            desktop.run("xdotool", "keyup", "Return")
            program.kill()
    return case


class Starting:
    """forest-fire just started, with no window yet, for a request sent during its start-up."""

    def __init__(self, desktop, binary):
        self.stderr = tempfile.TemporaryFile()
        self.process = subprocess.Popen([binary], env=desktop.env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=self.stderr)
        desktop.pids.add(self.process.pid)

    kill = Program.kill


def start_up_span(artifacts, binary):
    """How long after its start the program's window appears on this machine, measured once,
    times the margin: the span over which the start-up cases send their requests."""
    desktop = Desktop(artifacts)
    program = Starting(desktop, binary)
    try:
        started = time.monotonic()

        def mapped():
            found = desktop.run("xdotool", "search", "--onlyvisible", "--name", "^forest-fire$")
            return time.monotonic() - started if found.returncode == 0 and found.stdout else None

        seconds = poll("the forest-fire window to be mapped", mapped, START_SECONDS, 0.005)
        program.process.terminate()
        ends_with(program, -signal.SIGTERM)
    finally:
        program.kill()
        desktop.close()
    desktop.check_nothing_left()
    print(f"the window appears {seconds * 1000:.0f} ms after the start: requests sent from 0 to "
          f"{seconds * START_UP_MARGIN * 1000:.0f} ms")
    return seconds * START_UP_MARGIN


def sigterm_during_start_up(desktop, binary, moment):
    program = Starting(desktop, binary)
    try:
        time.sleep(moment)
        program.process.send_signal(signal.SIGTERM)
        return f"{ends_with(program, -signal.SIGTERM)} ({moment * 1000:.0f} ms after the start)"
    finally:
        program.kill()


def sigint_ignored_during_start_up(desktop, binary, moment):
    def request(process):
        time.sleep(moment)
        process.send_signal(signal.SIGINT)

    program = Program(desktop, binary, preexec_fn=ignore_sigint, started=request)
    try:
        time.sleep(0.2)
        program.check_running()
        program.press("Escape")
        return (f"{ends_with(program, 0)}, after SIGINT {moment * 1000:.0f} ms after the start "
                "and Esc")
    finally:
        program.kill()


def x_server_stops(desktop, binary, moment):
    program = Program(desktop, binary)
    try:
        burning(program)
        desktop.close()
        return ends_with(program, 1, "forest-fire: lost the connection to the X server")
    finally:
        program.kill()


def window_destroyed(desktop, binary, moment):
    program = Program(desktop, binary)
    try:
        desktop.xdotool("windowclose", program.window)
        return ends_with(program, 1, "forest-fire: the window was destroyed by another program")
    finally:
        program.kill()


def sigint_ignored(desktop, binary, moment):
    """A program started in the background by a shell script has SIGINT ignored: it stays so."""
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


# Each case with whether it sends its request during start-up.
CASES = {
    "sigterm-while-burning": (by_signal(signal.SIGTERM), False),
    "sigint-while-burning": (by_signal(signal.SIGINT), False),
    "sighup-while-burning": (by_signal(signal.SIGHUP), False),
    "sigquit-while-burning": (by_signal(signal.SIGQUIT), False),
    "sigterm-during-start-up": (sigterm_during_start_up, True),
    "sigint-ignored-by-parent-during-start-up": (sigint_ignored_during_start_up, True),
    "x-server-stops-while-burning": (x_server_stops, False),
    "window-destroyed-while-idle": (window_destroyed, False),
    "sigint-ignored-by-parent": (sigint_ignored, False),
}


def main():
    binary, (case, at_start_up) = os.path.abspath(sys.argv[1]), CASES[sys.argv[2]]
    artifacts = sys.argv[3] if len(sys.argv) > 3 else tempfile.mkdtemp(prefix="forest-fire-end-")
    os.makedirs(artifacts, exist_ok=True)
    started = time.monotonic()
    span = 0
    for round in range(1, ROUNDS + 1):
        desktop = None
        try:
            if at_start_up and not span:
                span = start_up_span(artifacts, binary)
            # One moment in each tenth of the span, so that the rounds cover all of it.
            moment = span * (round - 1 + random.random()) / ROUNDS
            desktop = Desktop(artifacts)
            how = case(desktop, binary, moment)
            desktop.close()
            desktop.check_nothing_left()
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

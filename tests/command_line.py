#!/usr/bin/env python3
"""forest-fire's command line, with no display: --help and --version answer and exit 0, any
other argument is named on stderr with the usage and exits 2, and an answer that cannot be
written is an error. None of it may try to open a window, which here would fail with status 1.

Usage: command_line.py PATH/TO/forest-fire VERSION
"""
import os
import subprocess
import sys

SECONDS = 30
USAGE = "Usage: forest-fire [--help | --version]\n"


def wrong(line):
    return f"forest-fire: {line}\n{USAGE}"


def main():
    binary, version = os.path.abspath(sys.argv[1]), sys.argv[2]
    help_text = None  # --help's answer, to compare with the other cases'
    # (arguments, standard output, exit status, standard error); an output of None is the
    # help, judged below.
    cases = [
        (["--help"], None, 0, ""),
        (["--version"], f"forest-fire {version}\n", 0, ""),
        (["--version", "--help"], None, 0, ""),
        (["--help", "--help"], None, 0, ""),
        (["--bogus"], "", 2, wrong("unknown option '--bogus'")),
        (["-h"], "", 2, wrong("unknown option '-h'")),
        (["--help=all"], "", 2, wrong("unknown option '--help=all'")),
        (["--HELP"], "", 2, wrong("unknown option '--HELP'")),
        (["forest"], "", 2, wrong("unexpected argument 'forest'")),
        (["--help", "--bogus"], "", 2, wrong("unknown option '--bogus'")),
        (["--version", "", "x"], "", 2, wrong("unexpected argument ''")),
    ]
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    failures = []
    for args, out, status, err in cases:
        try:
            done = subprocess.run([binary, *args], env=env, stdin=subprocess.DEVNULL,
                                  capture_output=True, text=True, timeout=SECONDS)
        except subprocess.TimeoutExpired:
            failures.append(f"{args}: still running after {SECONDS} s")
            continue
        print(f"{args}: status {done.returncode}, {len(done.stdout.splitlines())} lines on "
              f"stdout, stderr {done.stderr!r}")
        if out is None:
            help_text = help_text or done.stdout
            out = help_text
        if (done.returncode, done.stdout, done.stderr) != (status, out, err):
            failures.append(f"{args}: expected status {status}, stdout {out[:60]!r}, stderr "
                            f"{err!r}; got {done.returncode}, {done.stdout[:60]!r}, "
                            f"{done.stderr!r}")

    # What the help must tell: the usage first, the options, the keys and how the program ends.
    for needed in (USAGE, "--help", "--version", "Enter", "Esc", "Exit status",
                   "  0 ", "  1 ", "  2 ", "128 + N"):
        if needed not in (help_text or ""):
            failures.append(f"--help does not say {needed!r}")
    if help_text and not help_text.startswith(USAGE):
        failures.append("--help does not start with the usage")
    if any(len(line) > 80 for line in (help_text or "").splitlines()):
        failures.append("--help has lines wider than 80 columns")

    # An answer lost on a full disk is an error, said on stderr.
    with open("/dev/full", "w") as full:
        done = subprocess.run([binary, "--version"], env=env, stdout=full,
                              stderr=subprocess.PIPE, text=True, timeout=SECONDS)
    print(f"--version > /dev/full: status {done.returncode}, stderr {done.stderr!r}")
    if done.returncode != 1 or done.stderr != (
            "forest-fire: cannot write to the standard output: No space left on device\n"):
        failures.append("--version into a full disk should fail with status 1 and say why")

    if failures:
        print("FAIL: " + "\nFAIL: ".join(failures))
        return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())

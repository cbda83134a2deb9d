#!/usr/bin/env python3
"""version_agrees.py on copies of the three files that hold the version, each case one edit to
one of them: it must fail when any one of the three says another version, naming that version,
and pass when the files still agree (another Debian revision, an epoch, older entries below the
latest, project() over several lines). The untouched copies must pass first.

Usage: version_agrees_test.py PATH/TO/version_agrees.py SOURCE_DIR WORK_DIR
The copies go into a new folder inside WORK_DIR, removed if the test passes. Without debian/
in SOURCE_DIR (the upstream tarball) it skips, with status 77.
"""
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

SKIP = 77
OTHER = "99.99.99"  # a version none of the files holds
CMAKE, CHANGELOG = "CMakeLists.txt", "debian/changelog"
METAINFO = "data/org.example.forest_fire.metainfo.xml"

# (case, file, pattern, replacement, whether the check must pass): the pattern must match.
CASES = [
    ("CMake's project() says another version", CMAKE,
     r"(project\(forest-fire\s+VERSION\s+)[^\s)]+", rf"\g<1>{OTHER}", False),
    ("the changelog's latest entry says another upstream version", CHANGELOG,
     r"\A(forest-fire \((?:[0-9]+:)?)[^()\s]+(-[^()\s-]+\))", rf"\g<1>{OTHER}\g<2>", False),
    ("the metainfo's latest release says another version", METAINFO,
     r'(<release\s+version=")[^"]+', rf"\g<1>{OTHER}", False),
    ("the changelog has another Debian revision", CHANGELOG,
     r"\A(forest-fire \([^()\s]+-)[^()\s-]+\)", r"\g<1>7)", True),
    ("the changelog's version has an epoch", CHANGELOG,
     r"\A(forest-fire \()", r"\g<1>1:", True),
    ("the changelog has an older entry below the latest", CHANGELOG, r"\Z",
     "\nforest-fire (0.9.0-1) unstable; urgency=medium\n\n  * An older one.\n\n"
     " -- The forest-fire developers <forest-fire@example.org>  Thu, 01 Jan 2026 12:00:00 +0000\n",
     True),
    ("the metainfo has an older release after the latest", METAINFO, r"(</release>)",
     '\\1\n    <release version="0.9.0" date="2026-01-01"/>', True),
    ("project() spans several lines", CMAKE, r"project\(forest-fire\s+VERSION",
     "project(\n  forest-fire\n  VERSION", True),
]


def copy(source, into):
    for name in (CMAKE, CHANGELOG, METAINFO):
        (into / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(source / name, into / name)


def check(checker, tree):
    done = subprocess.run([sys.executable, checker, str(tree)], capture_output=True, text=True,
                          timeout=60)
    return done.returncode, done.stdout + done.stderr


def main():
    checker, source = sys.argv[1], Path(sys.argv[2])
    if not (source / "debian").is_dir():
        print(f"SKIP: {source} has no debian/ (the upstream tarball leaves it out)")
        return SKIP
    Path(sys.argv[3]).mkdir(parents=True, exist_ok=True)
    work = Path(tempfile.mkdtemp(prefix="run-", dir=sys.argv[3]))
    failures = []

    copy(source, work / "untouched")
    status, said = check(checker, work / "untouched")
    print(f"the untouched copies: status {status}")
    if status != 0:
        failures.append(f"the untouched copies do not pass (status {status}):\n{said}")

    for number, (case, name, pattern, replacement, agrees) in enumerate(CASES, 1):
        tree = work / f"case-{number}"
        copy(source, tree)
        text = (tree / name).read_text()
        edited, found = re.subn(pattern, replacement, text, count=1)
        if not found:
            failures.append(f"{case}: {name} has nothing that matches {pattern!r}")
            continue
        (tree / name).write_text(edited)
        status, said = check(checker, tree)
        print(f"{case} ({name}): status {status}")
        if agrees and status != 0:
            failures.append(f"{case}: the check fails, status {status}:\n{said}")
        elif not agrees and (status != 1 or OTHER not in said):
            failures.append(f"{case}: the check gives status {status}, not 1 with the version "
                            f"{OTHER} named:\n{said}")

    if failures:
        for failure in failures:
            print(f"FAIL: {failure}")
        print(f"The copies are in {work}")
        return 1
    shutil.rmtree(work)
    print("PASS: the check fails on a version changed in any one of the three files, and "
          "passes the edits that keep them agreeing")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The version is written in three files, which must say the same: CMake's project() in
CMakeLists.txt (the program's --version, the manual page, the Windows and web files' names),
the latest entry of debian/changelog (the Debian files' names; its upstream part, without
epoch or Debian revision) and the latest release of the AppStream metadata (what software
centres show). The upstream tarball leaves debian/ out, so CMake cannot read the changelog:
this compares them instead.

Usage: version_agrees.py SOURCE_DIR
Prints the three versions, then PASS, or FAIL (status 1) when they differ or one cannot be
read; without debian/ (the upstream tarball) it skips, with status 77.
"""
import re
import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path

SKIP = 77


class Unreadable(Exception):
    pass


def cmake_version(path):
    """project(forest-fire VERSION x ...), over one line or several."""
    text = path.read_text()
    call = re.search(r"^\s*project\s*\(\s*forest-fire\b([^)]*)\)", text, re.MULTILINE)
    if not call:
        raise Unreadable("no project(forest-fire ...)")
    version = re.search(r"\bVERSION\s+([^\s)]+)", call.group(1))
    if not version:
        raise Unreadable("project(forest-fire ...) has no VERSION")
    return version.group(1)


def changelog_version(path):
    """The upstream part of the first entry's version: forest-fire (EPOCH:UPSTREAM-REVISION)."""
    lines = [line for line in path.read_text().splitlines() if line.strip()]
    first = re.match(r"forest-fire \(([^()\s]+)\) ", lines[0]) if lines else None
    if not first:
        raise Unreadable("its first line is not 'forest-fire (VERSION) ...'")
    version = re.sub(r"^[0-9]+:", "", first.group(1))
    if "-" not in version:
        raise Unreadable(f"{first.group(1)} has no Debian revision")
    return version.rsplit("-", 1)[0]


def metainfo_version(path):
    """The first <release> of <releases>, the latest, as AppStream lists them."""
    try:
        releases = ElementTree.parse(path).getroot().find("releases")
    except ElementTree.ParseError as error:
        raise Unreadable(f"not XML: {error}") from None
    release = releases.find("release") if releases is not None else None
    if release is None or not release.get("version"):
        raise Unreadable("no <releases><release version=...>")
    return release.get("version")


def main():
    source = Path(sys.argv[1])
    if not (source / "debian").is_dir():
        print(f"SKIP: {source} has no debian/ (the upstream tarball leaves it out)")
        return SKIP
    metainfos = sorted((source / "data").glob("*.metainfo.xml"))
    if len(metainfos) != 1:
        print(f"FAIL: data/ holds {len(metainfos)} metainfo files, not one")
        return 1
    places = [("CMakeLists.txt", "project()", cmake_version),
              ("debian/changelog", "latest entry, upstream part", changelog_version),
              (f"data/{metainfos[0].name}", "latest release", metainfo_version)]
    versions, failures = {}, []
    for name, where, read in places:
        try:
            versions[name] = read(source / name)
            print(f"{name} ({where}): {versions[name]}")
        except (OSError, Unreadable) as error:
            failures.append(f"{name}: {error}")
    if not failures and len(set(versions.values())) > 1:
        failures.append("the versions differ: " +
                        ", ".join(f"{name} says {version}" for name, version in versions.items()))
    if failures:
        for failure in failures:
            print(f"FAIL: {failure}")
        print("A new version goes into all three (docs/releasing.md, 'A new version').")
        return 1
    print(f"PASS: the three files say {versions['CMakeLists.txt']}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

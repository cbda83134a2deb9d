#!/usr/bin/env python3
"""The portable zip: one folder named after the version, holding the built forest-fire.exe,
the README, the licence and the third-party notices; the notices name the versions of what the
executable was really linked with (the cross compiler's GCC and MinGW-w64, and Allegro).

Usage: windows_zip.py ZIP FOREST-FIRE.EXE VERSION CXX_COMPILER
"""
import re
import subprocess
import sys
import zipfile

ALLEGRO_VERSION = "4.4.3.1"


def compiler_versions(compiler):
    """GCC's major version (Debian's cross GCC says 12.0.0 for 12.2.0), and MinGW-w64's
    version, from the compiler's own macros."""
    macros = subprocess.run([compiler, "-dM", "-E", "-x", "c++", "-include", "_mingw_mac.h",
                             "-"], input="", capture_output=True, text=True, check=True).stdout
    defined = dict(re.findall(r"^#define (\w+) (.*)$", macros, re.M))
    gcc = defined["__GNUC__"]
    mingw = ".".join(defined[f"__MINGW64_VERSION_{part}"] for part in ("MAJOR", "MINOR",
                                                                        "BUGFIX"))
    return gcc, mingw


def main():
    archive, exe, version, compiler = sys.argv[1:5]
    folder = f"forest-fire-{version}"
    expected = sorted(f"{folder}/{name}" for name in ("forest-fire.exe", "README.md",
                                                      "LICENSE.txt", "THIRD-PARTY-NOTICES.txt"))
    failures = []
    with zipfile.ZipFile(archive) as z:
        names = sorted(z.namelist())
        if names != expected:
            failures.append(f"the zip holds {names}, not {expected}")
        else:
            with open(exe, "rb") as f:
                if z.read(f"{folder}/forest-fire.exe") != f.read():
                    failures.append("the zip's forest-fire.exe is not the one built")
            if b"MIT License" not in z.read(f"{folder}/LICENSE.txt"):
                failures.append("LICENSE.txt is not the MIT licence")
            notices = z.read(f"{folder}/THIRD-PARTY-NOTICES.txt").decode()
            gcc, mingw = compiler_versions(compiler)
            for component in (f"Allegro {ALLEGRO_VERSION}", f"MinGW-w64 {mingw}:",
                              "winpthreads", "libmingwex", f"GCC {gcc}.", "libstdc++",
                              "The giftware license", "GCC RUNTIME LIBRARY EXCEPTION",
                              "License: ZPL-2.1"):
                if component not in notices:
                    failures.append(f"the notices do not say {component!r}")
            print(f"notices checked against GCC {gcc}, MinGW-w64 {mingw}, Allegro "
                  f"{ALLEGRO_VERSION}")
    for failure in failures:
        print(f"FAIL: {failure}")
    if not failures:
        print(f"PASS: {', '.join(names)}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

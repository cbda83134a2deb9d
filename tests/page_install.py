#!/usr/bin/env python3
"""The page's build installs the page alone, as PREFIX/share/forest-fire/forest-fire.html, the
same bytes as built, with a default prefix of the system's rather than Emscripten's own tree,
which its toolchain would choose.

Usage: page_install.py BUILD_DIR EMSCRIPTEN_SYSROOT
"""
import os
import subprocess
import sys
import tempfile
from pathlib import Path

PAGE = "share/forest-fire/forest-fire.html"


def main():
    build, sysroot = sys.argv[1:3]
    failures = []
    with tempfile.TemporaryDirectory(prefix="forest-fire-page-") as staged:
        # Staged with DESTDIR and the default prefix, which the path then shows.
        done = subprocess.run(["cmake", "--install", build], capture_output=True, text=True,
                              env={**os.environ, "DESTDIR": staged})
        if done.returncode != 0:
            print(f"FAIL: cmake --install failed: {done.stderr.strip()}")
            return 1
        installed = sorted("/" + str(p.relative_to(staged)) for p in Path(staged).rglob("*")
                           if not p.is_dir())
        if len(installed) != 1 or not installed[0].endswith("/" + PAGE):
            failures.append(f"installed {installed}, not the page alone as PREFIX/{PAGE}")
        else:
            prefix = installed[0][:-len(PAGE) - 1]
            if Path(prefix).is_relative_to(sysroot):
                failures.append(f"the default prefix is {prefix}, in Emscripten's own tree")
            if Path(staged + installed[0]).read_bytes() != \
                    Path(build, "forest-fire.html").read_bytes():
                failures.append(f"the installed {PAGE} is not the page built")
    for failure in failures:
        print(f"FAIL: {failure}")
    if not failures:
        print(f"PASS: the page alone, installed as {installed[0]}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The install rules: `cmake --install` into a temporary prefix gives the executable, a desktop
entry that desktop-file-validate accepts, the icon, the AppStream metadata, the manual page and
the README, and the installed program passes the end-to-end test, with its window known by the
class that the entry names.

Usage: staged_install.py BUILD_DIR SOURCE_DIR [ARTIFACT_DIR]
       staged_install.py --installed PREFIX SOURCE_DIR [ARTIFACT_DIR]
With --installed, the same checks of what the Debian package installed under PREFIX (/usr),
where the README is compressed and the copyright file sits beside it.
"""
import os
import subprocess
import sys
import tempfile

EXPECTED = {
    "bin/forest-fire": "the executable",
    "share/applications/forest-fire.desktop": "the desktop entry",
    "share/icons/hicolor/128x128/apps/forest-fire.png": "the icon",
    "share/metainfo/org.example.forest_fire.metainfo.xml": "the AppStream metadata",
    "share/man/man1/forest-fire.1.gz": "the manual page",
}
STAGED = {"share/doc/forest-fire/README.md": "the README"}
PACKAGED = {
    "share/doc/forest-fire/README.md.gz": "the README",
    "share/doc/forest-fire/copyright": "the copyright file",
}


def main():
    arguments = sys.argv[1:]
    installed = arguments[0] == "--installed"
    if installed:
        arguments.pop(0)
    build, source = arguments[0], arguments[1]
    artifacts = arguments[2] if len(arguments) > 2 else tempfile.mkdtemp(prefix="forest-fire-")
    if installed:
        return check_installed(build, source, artifacts, {**EXPECTED, **PACKAGED})
    with tempfile.TemporaryDirectory(prefix="forest-fire-install-") as prefix:
        done = subprocess.run(["cmake", "--install", build, "--prefix", prefix],
                              capture_output=True, text=True)
        if done.returncode != 0:
            print(f"FAIL: cmake --install failed: {done.stderr.strip()}")
            return 1
        return check_installed(prefix, source, artifacts, {**EXPECTED, **STAGED})


def check_installed(prefix, source, artifacts, expected):
    missing = [f"{what} ({path})" for path, what in expected.items()
               if not os.path.isfile(os.path.join(prefix, path))]
    if missing:
        print(f"FAIL: the install lacks {', '.join(missing)}")
        return 1
    if not os.access(os.path.join(prefix, "bin/forest-fire"), os.X_OK):
        print("FAIL: the installed forest-fire is not executable")
        return 1
    entry = os.path.join(prefix, "share/applications/forest-fire.desktop")
    valid = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
    errors = [line for line in valid.stdout.splitlines() if "error:" in line]
    if valid.returncode != 0 or errors:
        print(f"FAIL: desktop-file-validate rejects the entry: {valid.stdout.strip()}")
        return 1
    with open(entry) as f:
        fields = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
    if fields.get("Exec") != "forest-fire" or fields.get("Icon") != "forest-fire":
        print(f"FAIL: the entry should run forest-fire with the icon forest-fire: {fields}")
        return 1
    if not fields.get("StartupWMClass"):
        print("FAIL: the entry has no StartupWMClass, to match the program's window with it")
        return 1
    icon = subprocess.run(["identify", "-format", "%m %wx%h",
                           os.path.join(prefix, "share/icons/hicolor/128x128/apps/forest-fire.png")],
                          capture_output=True, text=True)
    if icon.stdout != "PNG 128x128":
        print(f"FAIL: the icon should be a 128x128 PNG, is {icon.stdout!r}")
        return 1
    print(f"ok: installed {', '.join(expected.values())}; entry valid, icon a 128x128 PNG")
    sys.stdout.flush()
    return subprocess.run([sys.executable, os.path.join(source, "tests/end_to_end.py"),
                           os.path.join(prefix, "bin/forest-fire"), artifacts,
                           "--window-class", fields["StartupWMClass"]]).returncode


if __name__ == "__main__":
    sys.exit(main())

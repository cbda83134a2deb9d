#!/usr/bin/env python3
"""Wine's environment for a prefix, and the removal of the socket folder Debian's wineserver
makes for it outside the prefix and leaves behind.

Usage: wine_prefix.py PREFIX COMMAND [ARG...]
runs COMMAND (wine and a program) in PREFIX, stops the prefix's wineserver, removes its socket
folder and ends with COMMAND's status: the way the unit tests run under Wine.

Debian's wineserver makes its socket in /run/user/UID/wine/server-DEV-INODE when the user has
that runtime folder, and otherwise in a folder of its own, /tmp/wine-XXXXXX, whose name it keeps
in the prefix's file `wineserver`; DEV and INODE are the prefix's. Debian 13's Wine aborts
("free(): invalid pointer") whenever TMPDIR is set, so Wine runs without it, in /tmp.
"""
import os
import re
import shutil
import stat
import subprocess
import sys

OWN_FOLDER = re.compile(r"wine-[A-Za-z0-9]{6}")


def environment(base, prefix, disabled_dlls=""):
    """base with Wine pointed at prefix, quiet, and without TMPDIR. No Mono or Gecko to
    install, no menu entry or icon copied out of the prefix into the user's own desktop
    (winemenubuilder does that for the installer's shortcut), and any DLL a test wants missing
    (a comma-separated list)."""
    overrides = "mscoree,mshtml,winemenubuilder.exe=" + (
        f";{disabled_dlls}=d" if disabled_dlls else "")
    env = dict(base, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES=overrides)
    env.pop("TMPDIR", None)
    return env


def _remove_own_folder(path):
    try:
        info = os.lstat(path)
    except FileNotFoundError:
        return
    if stat.S_ISDIR(info.st_mode) and info.st_uid == os.getuid():
        shutil.rmtree(path)


def remove_server_folder(prefix):
    """Removes the socket folder of prefix's wineserver, which must have ended."""
    try:
        info = os.stat(prefix)
    except FileNotFoundError:
        return
    server = f"server-{info.st_dev:x}-{info.st_ino:x}"
    _remove_own_folder(os.path.join(f"/run/user/{os.getuid()}/wine", server))
    record = os.path.join(prefix, "wineserver")
    try:
        with open(record) as f:
            name = f.read()
    except FileNotFoundError:
        return
    # A fresh name next time, made safely by mkdtemp, rather than the removed folder's.
    os.unlink(record)
    if OWN_FOLDER.fullmatch(name):
        _remove_own_folder(os.path.join("/tmp", name))


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__.split("\n\n")[1])
    prefix, command = sys.argv[1], sys.argv[2:]
    env = environment(os.environ, prefix)
    status = subprocess.run(command, env=env).returncode
    subprocess.run(["wineserver", "--kill"], env=env, capture_output=True, timeout=60)
    remove_server_folder(prefix)
    sys.exit(status if status >= 0 else 128 - status)


if __name__ == "__main__":
    main()

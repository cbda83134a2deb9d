#!/usr/bin/env bash
# The Debian package as a user installs it, in a fresh minimal system: apt installs it with all
# it depends on, and the installed program passes the checks of an install (the files a
# desktop needs, the menu entry, the icon) and the end-to-end test, its window known by the
# entry's class and carrying the icon, Esc ending it.
# Usage (as root, in a system made for it, from the project's folder): installed_package.sh DEB
set -euo pipefail
deb=$(realpath "$1")
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -q "$deb"
dpkg-query -W -f='Installed ${Package} ${Version}, which depends on ${Depends}\n' forest-fire
# What the checks need, installed after the package, so that the package had to bring what it
# needs itself.
apt-get install -y -q --no-install-recommends python3 xvfb xdotool imagemagick \
    desktop-file-utils
python3 tests/staged_install.py --installed /usr . "$(mktemp -d)"

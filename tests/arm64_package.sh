#!/usr/bin/env bash
# The arm64 package, cross-built: it says arm64, holds an AArch64 program, and depends on
# packages by their plain names (no architecture qualifier, no cross compiler's -cross
# package), so that apt on an arm64 system finds them: the same as the amd64 package's, built
# from the same source package in the same system.
# Usage: arm64_package.sh ARM64_PACKAGE AMD64_PACKAGE WORK_DIR
#   It works in a new folder inside WORK_DIR, removed if the test passes.
set -u
package=$1 amd64=$2
mkdir -p "$3"
work=$(mktemp -d "$3/run.XXXXXX")
fail() { echo "FAIL: $*"; exit 1; }

[ "$(dpkg-deb -f "$package" Architecture)" = arm64 ] ||
    fail "the package's Architecture is $(dpkg-deb -f "$package" Architecture), not arm64"
dpkg-deb -x "$package" "$work/root"
machine=$(readelf -h "$work/root/usr/bin/forest-fire" | sed -n 's/^ *Machine: *//p')
[ "$machine" = AArch64 ] || fail "usr/bin/forest-fire is for '$machine', not AArch64"

native=$(dpkg-deb -f "$amd64" Depends)
depends=$(dpkg-deb -f "$package" Depends)
# A qualifier is name:arch (arch a word, unlike a version's epoch: 2:4.4).
if grep -qE '[a-z0-9.+-]+:[a-z]|-cross\b' <<<"$depends"; then
    fail "Depends names packages of another architecture: $depends"
fi
[ "$depends" = "$native" ] || fail "Depends differ: arm64 '$depends', amd64 '$native'"

rm -rf "$work"
echo "PASS: $(basename "$package"): Architecture arm64, an AArch64 program, Depends: $depends," \
     "the same as the amd64 package's"

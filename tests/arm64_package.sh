#!/usr/bin/env bash
# The arm64 package, cross-built: it says arm64, holds an AArch64 program, and depends on
# packages by their plain names (no architecture qualifier, no cross compiler's -cross
# package), so that apt on an arm64 system finds them: the same as the amd64 package's, made
# from this build, when this machine runs the Debian release that the arm64 package is built on
# (Debian 13 renamed Allegro's run-time package, so its amd64 package names another).
# Usage: arm64_package.sh ARM64_PACKAGE BUILD_DIR WORK_DIR ARM64_SYSTEM
#   BUILD_DIR is this machine's build, whose package CPack makes for the comparison; ARM64_SYSTEM
#   the Debian system the arm64 package was built in. It works in a new folder inside WORK_DIR,
#   removed if the test passes.
set -u
package=$1 build=$2 system=$4
mkdir -p "$3"
work=$(mktemp -d "$3/run.XXXXXX")
fail() { echo "FAIL: $*"; exit 1; }

[ "$(dpkg-deb -f "$package" Architecture)" = arm64 ] ||
    fail "the package's Architecture is $(dpkg-deb -f "$package" Architecture), not arm64"
dpkg-deb -x "$package" "$work/root"
machine=$(readelf -h "$work/root/usr/bin/forest-fire" | sed -n 's/^ *Machine: *//p')
[ "$machine" = AArch64 ] || fail "usr/bin/forest-fire is for '$machine', not AArch64"

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/amd64" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack could not make this machine's package"; }
native=$(dpkg-deb -f "$work"/amd64/forest-fire_*.deb Depends)
depends=$(dpkg-deb -f "$package" Depends)
# A qualifier is name:arch (arch a word, unlike a version's epoch: 2:4.4).
if grep -qE '[a-z0-9.+-]+:[a-z]|-cross\b' <<<"$depends"; then
    fail "Depends names packages of another architecture: $depends"
fi
here=$(. /etc/os-release && echo "Debian $VERSION_ID")
there=$(. "$system/etc/os-release" && echo "Debian $VERSION_ID")
if [ "$here" = "$there" ]; then
    [ "$depends" = "$native" ] ||
        fail "Depends differ: arm64 '$depends', $(dpkg --print-architecture) '$native'"
    same="the same as the $(dpkg --print-architecture) package's"
else
    same="not compared with this machine's package ($here; the arm64 package is built on $there)"
fi

rm -rf "$work"
echo "PASS: $(basename "$package"): Architecture arm64, an AArch64 program, Depends: $depends," \
     "$same"

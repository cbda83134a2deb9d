#!/usr/bin/env bash
# The Debian package for 64-bit ARM (arm64), cross-built with Debian's cross compilers. Runs as
# root in a Debian system kept for it (./dev.sh deb-arm64 makes that system and runs this in
# it), never on the user's own: it adds the arm64 architecture there and installs Allegro's
# arm64 headers, which replace the amd64 ones. Writes into build-arm64/:
#   forest-fire_VERSION_arm64.deb, checked by lintian, no error or warning allowed;
#   BUILDINFO-arm64, the cross tools' and the arm64 libraries' packages and versions, one
#   "PACKAGE VERSION ROLE" a line.
set -euo pipefail
cd "$(dirname "$0")/.."

host=aarch64-linux-gnu  # GNU's name for the target, as the toolchain file gives it
arch=arm64             # Debian's
# What the build runs (the machine's own architecture) and what it builds against (arm64's).
tools=(crossbuild-essential-"$arch" cmake make pkg-config dpkg-dev lintian)
libraries=(liballegro4-dev libstdc++6)  # dpkg-shlibdeps reads libstdc++'s symbols file

if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    dpkg --add-architecture "$arch"
fi
apt-get update -q
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    "${tools[@]}" "${libraries[@]/%/:$arch}"

umask 022  # the files' modes in the package do not depend on the caller's umask
cmake --preset deb-arm64
cmake --build --preset deb-arm64 -j "$(nproc)"
(cd build-arm64 && cpack -G DEB >/dev/null)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-arm64/CMakeCache.txt)
package=build-arm64/forest-fire_${version}_$arch.deb
lintian --tag-display-limit 0 --fail-on error,warning "$package"

# The packages whose work is in the package's bytes, for the release's BUILDINFO: each found
# from the file the build used. dpkg knows some files by their path before /usr was merged.
package_of() {
    local path found
    path=$(realpath "$1")
    for candidate in "$path" "${path#/usr}"; do
        found=$(dpkg-query -S "$candidate" 2>/dev/null | grep -v '^diversion' | head -1) || true
        if [ -n "$found" ]; then
            echo "${found%%: *}"
            return
        fi
    done
    echo "no Debian package holds $path" >&2
    return 1
}
compiler=$(command -v "$host-g++")
while read -r file role; do
    name=$(package_of "$file")
    printf '%s %s %s\n' "$name" "$(dpkg-query -W -f='${Version}' "$name")" "$role"
done >build-arm64/BUILDINFO-arm64 <<EOF
$compiler compiles the arm64 program
$("$compiler" -print-prog-name=ld) links it
$("$compiler" -print-file-name=libstdc++.so) its C++ run-time
$("$compiler" -print-file-name=libc.so.6) its C library
/usr/include/allegro/platform/alunixac.h Allegro's arm64 headers and library
/usr/lib/$host/libX11.so Xlib, arm64
$(command -v dpkg-shlibdeps) the arm64 package's dependencies
EOF
echo "Built $package"

#!/usr/bin/env bash
# Writes DIR/BUILDINFO, what made the Windows and web files of the release in DIR: the commit,
# SOURCE_DATE_EPOCH, the SHA-256 of Allegro's source tarball, and the Debian package and exact
# version of every tool whose work is in the files' bytes. (The Debian packages' builds have
# dpkg's own record: their .buildinfo files.) Each package is found from the program the build ran (the
# compilers as CMake recorded them in TREE's builds, the linkers those compilers call, and so
# on), not from a list of names that could drift from the build. Nothing in it depends on the
# machine, the folder or the hour, so that two releases of one commit give the same BUILDINFO.
# Usage: write_buildinfo.sh DIR COMMIT TREE
#   TREE is the folder the release was built in: build-windows/ with Allegro's source tarball,
#   and build-web/.
set -euo pipefail
dist=$1 tree=$3
commit=$(git rev-parse --verify "$2^{commit}")
: "${SOURCE_DATE_EPOCH:?must be set, to the time of the commit}"

fail() {
    echo "write_buildinfo: $*" >&2
    exit 1
}

# The compiler CMake found for LANGUAGE (C, CXX, RC) in a build folder (a pattern).
compiler() {
    local recorded
    recorded=$(sed -n "s/^set(CMAKE_$2_COMPILER \"\(.*\)\")$/\1/p" \
                   "$tree"/$1/CMakeFiles/*/CMake"$2"Compiler.cmake 2>/dev/null | head -1) || true
    [ -n "$recorded" ] || fail "no $2 compiler recorded in $tree/$1"
    echo "$recorded"
}

# The Debian package that holds a program, named by its path or looked up in PATH. Debian 12
# merged /bin into /usr/bin, but dpkg still knows some programs by their /bin path.
package_of() {
    local path=$1 candidate found
    [[ $path == /* ]] || path=$(command -v "$path") || fail "no program $1"
    path=$(realpath "$path")
    for candidate in "$path" "${path#/usr}"; do
        found=$(dpkg-query -S "$candidate" 2>/dev/null | grep -v '^diversion' | head -1) || true
        if [ -n "$found" ]; then
            echo "${found%%:*}"
            return
        fi
    done
    fail "no Debian package holds $path"
}

# Each package once, in the order met, with what it did.
packages=()
declare -A roles
tool() {  # PROGRAM ROLE
    local package
    package=$(package_of "$1")
    if [ -z "${roles[$package]:-}" ]; then
        packages+=("$package")
        roles[$package]=$2
    elif [[ "; ${roles[$package]}; " != *"; $2; "* ]]; then
        roles[$package]+="; $2"
    fi
}

windows_cxx=$(compiler build-windows CXX)
windows_c=${windows_cxx/%g++-posix/gcc-posix}  # Allegro's: the cache keeps only what this one built
web_cxx=$(compiler build-web CXX)
llvm=$(em-config LLVM_ROOT)
node=$(em-config NODE_JS | tr -d "[]'")  # a list in Emscripten's configuration

tool cmake "configures both builds"
tool "$windows_cxx" "compiles the Windows program; C++ run-time"
tool "$windows_c" "compiles Allegro for Windows; C run-time"
tool "$("$windows_cxx" -print-prog-name=ld)" "links the Windows program"
tool "$(compiler build-windows RC)" "its resources (icon, version)"
tool /usr/x86_64-w64-mingw32/include/windows.h "MinGW-w64's headers"
tool /usr/x86_64-w64-mingw32/lib/libmingw32.a "MinGW-w64's run-time and threads"
tool makensis "makes the Windows installer"
tool zip "makes the Windows zip"
tool "$web_cxx" "compiles the page; its C and C++ run-time"
tool "$llvm/clang-$(em-config CLANG_ADD_VERSION)" "Emscripten's compiler to WebAssembly"
tool "$llvm/wasm-ld-$(em-config LLVM_ADD_VERSION)" "Emscripten's linker"
tool "$(em-config BINARYEN_ROOT)/bin/wasm-opt" "optimises the page's WebAssembly"
tool "$node" "runs Emscripten's JavaScript tools"

tarballs=("$tree"/build-windows/allegro*.orig.tar.gz)
[ -f "${tarballs[0]}" ] || fail "no Allegro source tarball in $tree/build-windows"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$tree/build-windows/CMakeCache.txt")

{
    echo "forest-fire $version: what built the Windows and web files in this folder (the Debian"
    echo "packages' builds are recorded in their .buildinfo files)"
    echo
    echo "Commit:            $commit"
    echo "SOURCE_DATE_EPOCH: $SOURCE_DATE_EPOCH" \
         "($(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S UTC'), every time inside the files)"
    echo "Allegro's source:  $(basename "${tarballs[0]}"), built into the Windows program"
    echo "                   SHA-256 $(sha256sum <"${tarballs[0]}" | cut -d' ' -f1)"
    echo
    echo "The tools, by Debian package and version (dpkg-query):"
    for package in "${packages[@]}"; do
        printf '  %-27s %-29s %s\n' "$package" "$(dpkg-query -W -f='${Version}' "$package")" \
               "${roles[$package]}"
    done
} >"$dist/BUILDINFO"

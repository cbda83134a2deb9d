#!/usr/bin/env bash
# Installs what is missing (Debian and Ubuntu), builds with the CMake presets, then runs the
# program or its tests.
#   ./dev.sh run       build the program and open the window
#   ./dev.sh test      build and run the whole test suite, Windows build under Wine and the
#                      page in three browsers included
#   ./dev.sh unit      build and run the unit tests alone: the rule, the drawing, the
#                      percolation tool's fires (seconds)
#   ./dev.sh bench     build and run the benchmarks, natively, as WebAssembly and in browsers
#   ./dev.sh windows   cross-build forest-fire.exe for 64-bit Windows, its installer and zip
#   ./dev.sh web       build forest-fire.html, one page for web browsers
#   ./dev.sh deb       build the Debian package
#   ./dev.sh release [DIR]  build every artefact of the last commit, from a clean tree, into
#                      DIR (by default dist/): the Debian package, the Windows installer and
#                      zip, the page, BUILDINFO (what built them) and SHA256SUMS. DIR must be
#                      missing, empty or hold an earlier release, which is replaced
#   ./dev.sh pictures  remake the pictures in docs/ and the icon
#   ./dev.sh test-in debian-13|debian-12 [COMMAND...]  as root: COMMAND (by default
#                      ./dev.sh test) in a fresh minimal Debian system of that release, a
#                      chroot kept in the user's cache folder (tools/test_in_debian.sh)
#   ./dev.sh test-in debian-13|debian-12 --package FILE.deb  as root: the package installed
#                      with apt in a fresh minimal system of that release, and checked there
set -euo pipefail
cd "$(dirname "$0")"

# What each need is called in Debian, and how to tell it is already there on any system.
declare -A probe=(
    [g++]="command -v c++ || command -v g++"
    [cmake]="command -v cmake"
    [make]="command -v make"
    [pkg-config]="command -v pkg-config"
    [liballegro4-dev]="pkg-config --exists 'allegro >= 4.4' && pkg-config --exists x11"
    [python3]="command -v python3"
    [libgtest-dev]="test -f /usr/include/gtest/gtest.h"
    [libbenchmark-dev]="test -f /usr/include/benchmark/benchmark.h"
    [xvfb]="command -v Xvfb"
    [xdotool]="command -v xdotool"
    [imagemagick]="command -v import && command -v convert"
    [valgrind]="command -v valgrind"
    [g++-mingw-w64-x86-64]="command -v x86_64-w64-mingw32-g++-posix"
    [patch]="command -v patch"
    [nsis]="command -v makensis"
    [zip]="command -v zip"
    [icoutils]="command -v wrestool"
    [wine]="command -v wine"
    [wine64]="command -v wine64 || test -x /usr/lib/wine/wine64"
    [desktop-file-utils]="command -v desktop-file-validate"
    [dpkg-dev]="command -v dpkg-shlibdeps"
    [lintian]="command -v lintian"
    [appstream]="command -v appstreamcli"
    [git]="command -v git"
    [gnuplot-nox]="command -v gnuplot"
    [emscripten]="command -v emcc"
    [binaryen]="command -v wasm-opt"
    [nodejs]="command -v node"
    [npm]="command -v npm"
    [chromium]="test -x /usr/bin/chromium"
    [firefox-esr]="test -x /usr/bin/firefox-esr"
    [webkit2gtk-driver]="test -x /usr/bin/WebKitWebDriver"
    [python3-selenium]="/usr/bin/python3 -c 'import selenium'"
    [mmdebstrap]="command -v mmdebstrap"
)
build_packages=(g++ cmake make pkg-config liballegro4-dev)
test_packages=(python3 libgtest-dev libbenchmark-dev xvfb xdotool imagemagick valgrind
               desktop-file-utils dpkg-dev lintian appstream)
windows_packages=(g++-mingw-w64-x86-64 patch nsis zip python3)
wine_packages=(wine wine64 icoutils)
deb_packages=(dpkg-dev lintian)
web_packages=(emscripten binaryen nodejs)
browser_packages=(npm chromium firefox-esr webkit2gtk-driver python3-selenium)

install_missing() {
    local missing=() p
    for p in "$@"; do
        eval "${probe[$p]}" >/dev/null 2>&1 || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null; then
            echo "Missing: ${missing[*]} (Debian's names)." >&2
            echo "They need installing as root, and sudo is not here. Install them as root, or" >&2
            echo "see 'Other systems' in README.md for what they are and how to build by hand." >&2
            exit 1
        fi
        sudo=(sudo)
    fi
    if ! command -v apt-get >/dev/null; then
        echo "Missing: ${missing[*]} (Debian's names), and there is no apt-get to install them." >&2
        echo "See 'Other systems' in README.md for what to install and how to build by hand." >&2
        exit 1
    fi
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
}

build() {
    cmake --preset "$1"
    cmake --build --preset "$1" -j "$(nproc)"
}

# Allegro for Windows is built from Debian's source tarball, fetched once into build-windows/,
# or taken ready-built from the user's cache folder (cmake/AllegroWindows.cmake).
windows_build() {
    ./windows/fetch-allegro-source.sh build-windows >/dev/null
    build "$1"
}

# Why a release may not go into the folder $1, or nothing if it may: a release never deletes or
# overwrites a file it did not make. The folder may be missing, empty, or hold exactly an
# earlier release: the files its SHA256SUMS names, unchanged, and SHA256SUMS.
release_refusal() {
    local dist=$1 entry name
    local -A named=()
    [ -e "$dist" ] || [ -L "$dist" ] || return 0
    if [ ! -d "$dist" ]; then
        echo "$dist is not a folder"
        return
    fi
    local entries=("$dist"/* "$dist"/.[!.]* "$dist"/..?*)
    [ ${#entries[@]} -eq 0 ] && return 0
    if [ ! -f "$dist/SHA256SUMS" ] || [ -L "$dist/SHA256SUMS" ]; then
        echo "$dist is not empty and holds no SHA256SUMS: it is not an earlier release"
        return
    fi
    while IFS= read -r entry; do
        if [[ ! $entry =~ ^[0-9a-f]{64}\ \ ([^/]+)$ ]]; then
            echo "$dist/SHA256SUMS is not one that a release writes"
            return
        fi
        named[${BASH_REMATCH[1]}]=1
    done <"$dist/SHA256SUMS"
    for entry in "${entries[@]}"; do
        name=${entry##*/}
        if [ "$name" != SHA256SUMS ] && [ -z "${named[$name]:-}" ]; then
            echo "$dist holds $name, which is not part of the release in it"
            return
        fi
        if [ ! -f "$entry" ] || [ -L "$entry" ]; then
            echo "$dist holds $name, which is not a plain file"
            return
        fi
    done
    if ! (cd "$dist" && sha256sum --check --strict --quiet SHA256SUMS >/dev/null 2>&1); then
        echo "$dist holds files that differ from its SHA256SUMS, or misses some"
    fi
}

# Stops with one line, touching nothing, if a release may not go into $1.
check_release_folder() {
    local why
    why=$(shopt -s nullglob; release_refusal "$1")
    if [ -n "$why" ]; then
        echo "No release made: $why." >&2
        exit 1
    fi
}

# Every artefact of a commit (by default the last), built from a clean tree (the commit exported
# into a new folder) into $1, named with the version from CMake's project(). Two runs give the
# same files: every time inside them is the last commit's (SOURCE_DATE_EPOCH), and no build path
# is kept. The files are put together beside $1 and moved into place at the end, so that a
# release stopped half-way leaves $1 as it was.
release_into() {
    local dist parent tree staging old version commit=${2:-HEAD}
    dist=$(realpath -m "$1")
    check_release_folder "$dist"
    parent=$(dirname "$dist")
    mkdir -p "$parent"
    umask 022  # the files' modes in the artefacts do not depend on the user's umask
    tree=$(mktemp -d "${TMPDIR:-/tmp}/forest-fire-release.XXXXXX")
    staging=$(mktemp -d "$parent/.${dist##*/}.new.XXXXXX")
    trap "rm -rf '$tree' '$staging'" EXIT
    git archive --format=tar "$commit" | tar -x -C "$tree"
    # Allegro's source tarball is fetched once, here, and its hash checked by the build.
    mkdir -p "$tree/build-windows"
    cp "$(./windows/fetch-allegro-source.sh build-windows)" "$tree/build-windows/"
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
    export SOURCE_DATE_EPOCH
    (
        cd "$tree"
        build release
        (cd build && cpack -G DEB >/dev/null)
        lintian --tag-display-limit 0 --fail-on error,warning build/forest-fire_*.deb
        build windows
        build web
    )
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$tree/build/CMakeCache.txt")
    chmod 755 "$staging"
    cp "$tree"/build/forest-fire_"$version"_*.deb \
       "$tree/build-windows/forest-fire-$version-win64-setup.exe" \
       "$tree/build-windows/forest-fire-$version-win64.zip" "$staging/"
    cp "$tree/build-web/forest-fire.html" "$staging/forest-fire-$version.html"
    ./tools/write_buildinfo.sh "$staging" "$commit" "$tree"
    (cd "$staging" && sha256sum -- * >SHA256SUMS)
    # Looked at again: the folder may have changed during the build. An earlier release is
    # moved aside, and only the files it lists are removed.
    check_release_folder "$dist"
    if [ -e "$dist/SHA256SUMS" ]; then
        old=$(mktemp -d "$parent/.${dist##*/}.old.XXXXXX")
        mv -T "$dist" "$old"
        mv -T "$staging" "$dist"
        (cd "$old" && sed 's/^[0-9a-f]*  //' SHA256SUMS | xargs -d '\n' rm -f -- && rm SHA256SUMS)
        rmdir "$old"
    else
        mv -T "$staging" "$dist"  # replaces an empty folder
    fi
    rm -rf "$tree"
    trap - EXIT
    echo "Made in $dist:"
    (cd "$dist" && ls -l --time-style=+ -- *)
}

# The browser tests drive Chromium and Firefox with puppeteer-core, at the version pinned in
# tests/browser/package-lock.json; no package may download a browser or run install scripts.
browser_driver() {
    (cd tests/browser && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund)
}

case "${1:-}" in
run)
    install_missing "${build_packages[@]}"
    build release
    exec ./build/forest-fire
    ;;
test)
    # Everything at the start, git for the releases at the end included, so that a password
    # asked for by sudo comes now and not minutes into the run.
    install_missing "${build_packages[@]}" "${test_packages[@]}" "${windows_packages[@]}" \
        "${wine_packages[@]}" "${web_packages[@]}" "${browser_packages[@]}" git
    # Each build's tests run several at a time (the presets say how many): most of them wait,
    # for Xvfb, Wine or a browser. One build's tests at a time, though: the program under test
    # spins flat out, and more of them side by side starve the rest on a small machine.
    build tests
    ctest --preset tests
    # The tests again, program included, with AddressSanitizer and UndefinedBehaviorSanitizer:
    # any report fails the test that made it.
    build sanitize
    ctest --preset sanitize
    build web-tests
    browser_driver
    ctest --preset web-tests
    windows_build windows-tests
    ctest --preset windows-tests
    # Two releases of what git tracks (uncommitted changes included), in two folders with
    # different umasks, one after the other: the same files, byte for byte. The first builds
    # Allegro for Windows afresh in its own tree, the second takes it from the cache. The first
    # goes into an empty folder, the second into one holding an earlier release, which it
    # replaces whole; into a folder holding anything else, a release is refused.
    tests/release_refusals.sh .
    snapshot=$(git stash create)
    releases=$(mktemp -d)
    mkdir "$releases/first"
    (FOREST_FIRE_FRESH_ALLEGRO=1 release_into "$releases/first" "${snapshot:-HEAD}")
    mkdir "$releases/elsewhere" "$releases/second"
    echo "an earlier page" >"$releases/second/forest-fire-0.9.0.html"
    (cd "$releases/second" && sha256sum -- * >SHA256SUMS)
    (umask 002; export TMPDIR=$releases/elsewhere FOREST_FIRE_FRESH_ALLEGRO=0
     release_into "$releases/second" "${snapshot:-HEAD}")
    if ! diff -r "$releases/first" "$releases/second"; then
        echo "FAIL: two release builds of the same source differ (in $releases)" >&2
        exit 1
    fi
    # A release is what the next one may replace: SHA256SUMS lists every file, with its sum.
    why=$(shopt -s nullglob; release_refusal "$releases/first")
    if [ -n "$why" ]; then
        echo "FAIL: the release is not one that SHA256SUMS describes: $why" >&2
        exit 1
    fi
    echo "PASS: two release builds in two folders gave the same files:"
    cat "$releases/first/SHA256SUMS"
    rm -rf "$releases"
    ;;
unit)
    # The quick loop while editing: the unit tests alone, every binary of them rebuilt first.
    install_missing "${build_packages[@]}" python3 libgtest-dev
    cmake --preset tests >/dev/null
    cmake --build --preset tests -j "$(nproc)" --target unit_tests
    ctest --preset unit
    ;;
bench)
    install_missing "${build_packages[@]}" libbenchmark-dev "${web_packages[@]}" \
        "${browser_packages[@]}" xvfb
    build bench
    ./build/bench/forest-fire-bench
    # One pass of the loop while a fire burns, natively and as WebAssembly, on this machine.
    build web-bench
    echo; echo "Natively:"; ./build/bench/forest-fire-frame-cost
    echo; echo "As WebAssembly (Node.js), compiled as for the page:"
    node build-web/bench/forest-fire-frame-cost.js
    echo; echo "As WebAssembly, compiled with Emscripten's defaults (no vectors):"
    node build-web/bench/forest-fire-frame-cost-scalar.js
    # The page in the three browsers.
    browser_driver
    echo; /usr/bin/python3 bench/page_load.py build-web/forest-fire.html
    ;;
windows)
    install_missing cmake make "${windows_packages[@]}"
    windows_build windows
    echo "Built $(pwd)/build-windows/forest-fire.exe, and beside it the installer and the zip"
    ;;
web)
    install_missing cmake make "${web_packages[@]}"
    build web
    echo "Built $(pwd)/build-web/forest-fire.html: open it in a browser"
    ;;
deb)
    install_missing "${build_packages[@]}" "${deb_packages[@]}"
    build release
    (cd build && cpack -G DEB)
    lintian --tag-display-limit 0 --fail-on error,warning build/forest-fire_*.deb
    echo "Built $(ls "$(pwd)"/build/forest-fire_*.deb)"
    ;;
release)
    check_release_folder "$(realpath -m "${2:-dist}")"
    install_missing git "${build_packages[@]}" "${deb_packages[@]}" "${windows_packages[@]}" \
        "${web_packages[@]}"
    if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
        echo "The working tree has changes that are not committed: a release is made from the" >&2
        echo "last commit, so commit them (or stash them) first." >&2
        exit 1
    fi
    release_into "${2:-dist}"
    ;;
pictures)
    install_missing "${build_packages[@]}" "${test_packages[@]}" gnuplot-nox
    build release
    frames=$(mktemp -d)
    trap 'rm -rf "$frames"' EXIT
    ./build/forest-fire-frames "$frames" 2026 4
    convert -delay 4 -loop 0 "$frames"/frame-*.bmp -layers Optimize docs/fire.gif
    # The icon: the fire front in generation 81, 32 x 32 cells.
    convert "$frames"/frame-00081.bmp -crop 128x128+120+300 +repage -strip data/forest-fire.png
    # The same cells, one pixel each, for the small icons; cut to the middle, or each cell
    # made a square of pixels, so that every size stays sharp.
    convert data/forest-fire.png -sample 32x32 "$frames"/cells.png
    convert "$frames"/cells.png -gravity center -crop 16x16+0+0 +repage "$frames"/icon-16.png
    convert "$frames"/cells.png -gravity center -crop 24x24+0+0 +repage -sample 48x48 \
        "$frames"/icon-48.png
    convert "$frames"/cells.png -sample 256x256 "$frames"/icon-256.png
    # Windows: the executable's icon. X11: the window's icon, as C source, in the four colours.
    convert "$frames"/icon-16.png "$frames"/cells.png "$frames"/icon-48.png \
        "$frames"/icon-256.png -strip data/forest-fire.ico
    convert "$frames"/icon-48.png +dither -colors 4 -strip xpm:- |
        sed 's/^static const char \*.*\[\] = {/static const char *const icone_xpm[] = {/' \
        >data/forest-fire.xpm
    python3 tests/end_to_end.py build/forest-fire "$frames" --picture docs/window.png
    # The percolation curve: tens of seconds of fires at 41 densities.
    ./build/forest-fire-percolation >docs/percolation.csv
    gnuplot -e "csv='docs/percolation.csv'; png='docs/percolation.png'" tools/percolation.gp
    ;;
test-in)
    shift
    tools/test_in_debian.sh --check "${1:-}"
    install_missing mmdebstrap git
    exec tools/test_in_debian.sh "$@"
    ;;
*)
    echo "usage: $0 run|test|unit|bench|windows|web|deb|release [DIR]|pictures|test-in debian-13|debian-12" >&2
    exit 2
    ;;
esac

#!/usr/bin/env bash
# Installs what is missing with apt-get (Debian 12 and 13), builds with the CMake presets, then
# runs the program or its tests. Each command's guide is named after it.
#   ./dev.sh run       build the program and open the window (README.md)
#   ./dev.sh test [--this-system]  build and run the whole test suite, Windows build under
#                      Wine, the page in three browsers and the Debian packages under Debian's
#                      own tools included; with --this-system, only what this system's own tools
#                      decide (docs/testing.md)
#   ./dev.sh unit      build and run the unit tests alone: the rule, the drawing, the
#                      percolation tool's fires (seconds) (docs/testing.md)
#   ./dev.sh bench     build and run the benchmarks, natively, as WebAssembly and in browsers
#                      (docs/performance.md)
#   ./dev.sh windows   cross-build forest-fire.exe for 64-bit Windows, its installer and zip
#                      (docs/windows.md)
#   ./dev.sh web       build forest-fire.html, one page for web browsers (docs/web.md)
#   ./dev.sh deb       build the Debian source package and, with sbuild in a clean Debian 12
#                      system, the amd64 package, into build-deb/ (docs/linux.md)
#   ./dev.sh deb-arm64 the same, the package cross-built for 64-bit ARM (Raspberry Pi OS 64-bit
#                      and the like) (docs/arm64.md)
#   ./dev.sh deb-unstable  the source package built and its tests run in a clean Debian
#                      unstable system, where an upload goes (docs/debian.md)
#   ./dev.sh release [--] [DIR]  build every artefact of the last commit, from a clean tree,
#                      into DIR (by default dist/ here): the Debian source package and packages
#                      for amd64 and arm64, the Windows installer and zip, the page, BUILDINFO
#                      (what built them) and SHA256SUMS. DIR must be missing or empty: a release
#                      deletes and overwrites nothing (docs/releasing.md)
#   ./dev.sh pictures  remake the pictures in docs/ and the icon (docs/development.md)
#   ./dev.sh test-in debian-13|debian-12 [COMMAND...]  as root: COMMAND (by default
#                      ./dev.sh test) in a fresh minimal Debian system of that release, kept in
#                      the user's cache folder (tools/test_in_debian.sh, docs/debian.md)
set -euo pipefail
# A folder named on the command line is taken from where the command was typed.
typed_in=$PWD
cd "$(dirname "$0")"
. tools/stopping.sh

# What each need is called in Debian, and how to tell it is already there on any system.
declare -A probe=(
    [g++]="command -v c++ || command -v g++"
    [cmake]="command -v cmake"
    [make]="command -v make"
    [pkg-config]="command -v pkg-config"
    [liballegro4-dev]="pkg-config --exists 'allegro >= 4.4' && pkg-config --exists x11"
    [python3]="test -x /usr/bin/python3"
    [libgtest-dev]="test -f /usr/include/gtest/gtest.h"
    [libbenchmark-dev]="test -f /usr/include/benchmark/benchmark.h"
    [xvfb]="command -v Xvfb"
    [xdotool]="command -v xdotool"
    [mutter]="command -v mutter"
    [xwayland]="command -v Xwayland"
    [dbus-daemon]="command -v dbus-run-session"
    [x11-utils]="command -v xprop && command -v xwininfo && command -v xmessage"
    [wmctrl]="command -v wmctrl"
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
    [procps]="command -v pgrep"
    [sbuild]="command -v sbuild"
    [uidmap]="command -v newuidmap && command -v newgidmap"
    [autopkgtest]="command -v autopkgtest"
    [piuparts]="command -v piuparts"
    [reprotest]="command -v reprotest"
    [debhelper]="command -v dh"
    [faketime]="command -v faketime"
    [disorderfs]="command -v disorderfs"
    [diffoscope-minimal]="command -v diffoscope"
    [devscripts]="command -v hardening-check"
    [qemu-user]="command -v qemu-aarch64 || command -v qemu-aarch64-static"
)
build_packages=(g++ cmake make pkg-config liballegro4-dev)
test_packages=(python3 libgtest-dev libbenchmark-dev xvfb xdotool imagemagick valgrind
               desktop-file-utils dpkg-dev lintian appstream
               devscripts  # hardening-check, on the package's program
               mutter xwayland dbus-daemon x11-utils wmctrl)  # a Wayland desktop, headless
windows_packages=(g++-mingw-w64-x86-64 patch nsis zip python3)
wine_packages=(wine wine64 icoutils)
# The Debian packages: built by sbuild, and tested by autopkgtest, piuparts and reprotest (whose
# builds run here: debhelper, and faketime and disorderfs for the time and file order); ps to
# see the tools' processes end.
deb_packages=(git dpkg-dev lintian mmdebstrap sbuild uidmap procps)
debian_test_packages=(autopkgtest piuparts reprotest debhelper faketime disorderfs
                      diffoscope-minimal)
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
    # Never at the cost of a package already here: apt stops rather than remove one
    # (qemu-user-static, say, replaces qemu-user-binfmt on Debian 12).
    if ! "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-remove \
            "${missing[@]}"; then
        echo "Not installed: ${missing[*]}. If apt would have removed a package to install them" >&2
        echo "(see above), that is for you to decide: install them yourself if you want that." >&2
        exit 1
    fi
}

build() {  # PRESET [CMAKE OPTION...]
    cmake --preset "$@"
    cmake --build --preset "$1" -j "$(nproc)"
}

# Root's commands (piuparts, and adding subordinate ids): through sudo when not root. The user's
# cache folder holds the clean systems and a lock.
user_cache=$(realpath -m "${XDG_CACHE_HOME:-$HOME/.cache}")
as_root=()
if [ "$(id -u)" -ne 0 ]; then
    as_root=(sudo)
fi

# sbuild, autopkgtest and mmdebstrap run their clean systems in user namespaces, which map the
# user's subordinate ids (/etc/subuid, /etc/subgid). A user made by adduser has 65,536 of them;
# root has none: it is given 65,536 above every range that either file holds, as one line in
# each, added once, by usermod. One run at a time decides (the user's lock), and usermod, once
# started, finishes whatever request comes meanwhile: it leaves no lock behind in /etc.
subordinate_ids() {
    local user uid file missing=() first=100000 name start count lock
    user=$(id -un) uid=$(id -u)
    mkdir -p "$user_cache/forest-fire"
    exec {lock}>>"$user_cache/forest-fire/.subordinate-ids.lock"
    flock "$lock"
    for file in /etc/subuid /etc/subgid; do
        awk -F: -v user="$user" -v uid="$uid" '$1 == user || $1 == uid { found = 1 }
                                                END { exit !found }' "$file" 2>/dev/null ||
            missing+=("$file")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        # Each range as shadow reads it (blanks around the numbers allowed); past 2^32 none fits.
        while IFS=: read -r name start count; do
            start=${start//[[:space:]]/} count=${count//[[:space:]]/}
            [[ $start =~ ^[0-9]{1,10}$ && $count =~ ^[0-9]{1,10}$ ]] || continue
            ((10#$start + 10#$count <= first)) || first=$((10#$start + 10#$count))
        done < <(cat /etc/subuid /etc/subgid 2>/dev/null)
        if ((first + 65536 > 4294967295)); then
            echo "No room in /etc/subuid and /etc/subgid above their ranges for $user's 65,536" \
                 "subordinate ids: give $user some yourself (usermod --add-subuids)." >&2
            exit 1
        fi
        local range=$first-$((first + 65535)) options=()
        for file in "${missing[@]}"; do
            [ -e "$file" ] || "${as_root[@]}" install -m 644 /dev/null "$file"
            [ "$file" = /etc/subuid ] && options+=(--add-subuids "$range") ||
                options+=(--add-subgids "$range")
        done
        echo "Giving $user the subordinate ids $range (${missing[*]}), for sbuild and autopkgtest"
        "${as_root[@]}" bash -c 'trap "" INT TERM HUP; exec usermod "$@"' - "${options[@]}" "$user"
    fi
    exec {lock}>&-
}

# The Debian source package of COMMIT, and its packages for each architecture named, built by
# sbuild in a clean Debian 12 system (arm64's cross-built), into OUTDIR, which is made afresh.
# Prints the .dsc's path.
debian_packages() {  # OUTDIR COMMIT ARCHITECTURE...
    local out=$1 commit=$2 dsc host builds=()
    shift 2
    rm -rf -- "$out"
    dsc=$(tools/debian.sh source "$commit" "$out")
    # Side by side: most of sbuild's time goes to unpacking its system and installing into it.
    # (A script's background job starts with SIGINT ignored: Ctrl+C must still stop it.)
    for host in "$@"; do
        env --default-signal=INT,QUIT tools/debian.sh build "$dsc" "$out" bookworm "$host" \
            >/dev/null &
        builds+=($!)
    done
    for host in "${builds[@]}"; do
        wait "$host"
    done
    echo "$dsc"
}

# What git tracks now, uncommitted changes included: a commit that no branch holds, or HEAD's.
tracked() {
    local snapshot
    snapshot=$(git stash create)
    # A commit's name, not HEAD's, which may move meanwhile.
    git rev-parse --verify "${snapshot:-HEAD}^{commit}"
}

# Allegro for Windows is built from Debian's source tarball, fetched once into build-windows/,
# or taken ready-built from the user's cache folder (cmake/AllegroWindows.cmake).
windows_build() {
    ./windows/fetch-allegro-source.sh build-windows >/dev/null
    build "$1"
}

release_usage() {
    cat <<'EOF'
Usage: ./dev.sh release [--] [DIR]
Builds every artefact of the last commit, from a clean tree, into DIR: the Debian source
package and the packages that sbuild builds from it for amd64 and arm64 (with their debug
symbols and dpkg's .buildinfo), the Windows installer and zip, the page, BUILDINFO (what built
the Windows and web files) and SHA256SUMS. DIR is taken from the folder the command is typed
in; without it, dist/ beside dev.sh. DIR must be missing or empty: a release deletes and
overwrites nothing, so make each into a new folder. A DIR that starts with - comes after --.
EOF
}

release_wrong() {
    echo "./dev.sh release: $1" >&2
    release_usage >&2
    exit 2
}

# Why a release may not go into the folder $1 (named $2 to the user), or nothing if it may: it
# must be missing or empty, and a release never deletes or overwrites anything in it.
release_refusal() {
    local dist=$1 shown=$2 above
    if [ -e "$dist" ] || [ -L "$dist" ]; then
        if [ ! -d "$dist" ]; then
            echo "$shown is not a folder: name a missing or empty folder"
        elif [ ! -r "$dist" ] || [ ! -w "$dist" ] || [ ! -x "$dist" ]; then
            echo "$shown is not a folder you may write into: name another folder"
        elif [ -n "$(ls -A -- "$dist")" ]; then
            echo "$shown is not empty: empty it yourself, or name another folder"
        fi
        return 0
    fi
    above=$(dirname -- "$dist")
    while [ ! -e "$above" ] && [ ! -L "$above" ]; do
        above=$(dirname -- "$above")
    done
    if [ ! -d "$above" ] || [ ! -w "$above" ] || [ ! -x "$above" ]; then
        echo "$shown cannot be made: $above is not a folder you may write into"
    fi
}

# Stops with one line, touching nothing, if a release may not go into $1 (named $2).
check_release_folder() {
    local why
    why=$(release_refusal "$1" "$2")
    if [ -n "$why" ]; then
        echo "No release made: $why." >&2
        exit 1
    fi
}

# What a release makes on its way, in a folder of its own under $TMPDIR (where the system
# cleans up what a SIGKILL leaves), and the build working in it, which runs as a process group
# of its own so that it can be stopped whole. Both go however the release ends.
release_work=
release_builder=
end_release() {
    trap '' INT TERM HUP  # a second request does not cut this short
    release_cleanup
}
release_cleanup() {
    if [ -n "$release_builder" ]; then
        # Each of its processes gone (the Debian builds' clean-up included), not only the first;
        # tools/debian.sh gives its own tools 30 s, then removes what they unpacked.
        end_groups 120 "$release_builder"
        release_builder=
    fi
    if [ -n "$release_work" ]; then
        rm -rf -- "$release_work"
        release_work=
    fi
}

# Every artefact of a commit (by default the last), built from a clean tree (the commit exported
# into a new folder), into the missing or empty folder $1 (named $2 to the user), named with the
# version from CMake's project(). Two runs give the same files: every time inside them is the
# commit's (SOURCE_DATE_EPOCH), and no build path is kept. The files are moved into $1 at the
# end, so that a release stopped half-way leaves it as it was: missing or empty.
release_into() {
    local dist=$1 shown=$2 commit=${3:-HEAD} version
    check_release_folder "$dist" "$shown"
    umask 022  # the files' modes in the artefacts do not depend on the user's umask
    trap end_release EXIT
    # The folder and the build are noted as the release's before any request can end it.
    defer_requests
    release_work=$(trap '' INT TERM HUP
                   exec mktemp -d "${TMPDIR:-/tmp}/forest-fire-release.XXXXXX") || release_work=
    take_requests
    [ -n "$release_work" ] || exit 1  # mktemp has said why
    mkdir "$release_work/tree" "$release_work/out" "$release_work/tmp"
    git archive --format=tar "$commit" | tar --no-unquote -x -C "$release_work/tree"
    # Allegro's source tarball is fetched once, here, and its hash checked by the build.
    mkdir "$release_work/tree/build-windows"
    cp "$(./windows/fetch-allegro-source.sh build-windows)" "$release_work/tree/build-windows/"
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct "$commit")
    export SOURCE_DATE_EPOCH
    defer_requests
    set -m  # the build in a process group of its own, which a request to stop ends whole
    (
        set +m  # its own jobs in its group, not each in a group of its own
        # The tools' own temporary files go with the rest (tools/debian.sh keeps its own, and
        # sbuild's systems, in a folder of its own in /tmp, which goes as it ends).
        export TMPDIR=$release_work/tmp
        # The three builds side by side, each with its log, shown if it fails: sbuild mostly
        # unpacks and installs, which leaves the cores to the others. The Debian packages' times
        # are their changelog's, as for any Debian build.
        (unset SOURCE_DATE_EPOCH; debian_packages "$release_work/debian" "$commit" amd64 arm64) \
            >"$release_work/debian.log" 2>&1 &
        local debian=$!
        cd "$release_work/tree"
        build windows >"$release_work/windows.log" 2>&1 &
        local windows=$!
        build web >"$release_work/web.log" 2>&1 &
        local -A jobs=([$debian]=debian [$windows]=windows [$!]=web)
        local job
        # Each looked at as it ends (bash has then collected it: kill finds it no more, and wait
        # gives its status): the first that fails stops the release, and the others with it.
        while [ ${#jobs[@]} -gt 0 ]; do
            sleep 0.5
            for job in "${!jobs[@]}"; do
                ! kill -0 "$job" 2>/dev/null || continue
                if ! wait "$job"; then
                    tail -n 40 "$release_work/${jobs[$job]}.log" >&2
                    echo "The ${jobs[$job]} build failed." >&2
                    exit 1
                fi
                unset "jobs[$job]"
            done
        done
    ) </dev/null &
    release_builder=$!
    set +m
    take_requests
    wait "$release_builder"
    release_builder=
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' \
                  "$release_work/tree/build-windows/CMakeCache.txt")
    # The source package, the binary packages and dpkg's record of their builds: not sbuild's
    # .changes and logs, which hold the hour of the build.
    cp "$release_work/debian"/*.dsc "$release_work/debian"/*.tar.xz \
       "$release_work/debian"/*.deb "$release_work/debian"/*.buildinfo "$release_work/out/"
    cp "$release_work/tree/build-windows/forest-fire-$version-win64-setup.exe" \
       "$release_work/tree/build-windows/forest-fire-$version-win64.zip" "$release_work/out/"
    cp "$release_work/tree/build-web/forest-fire.html" "$release_work/out/forest-fire-$version.html"
    ./tools/write_buildinfo.sh "$release_work/out" "$commit" "$release_work/tree"
    (cd "$release_work/out" && sha256sum -- * >SHA256SUMS)
    # Looked at again: the folder may have changed during the build. The files then go in
    # (tools/place.py): each made there afresh and written through that one open, so that
    # nothing that appears meanwhile is replaced or written through; DIR is left as it was,
    # what was made in it taken back, if that fails or a request to stop comes meanwhile.
    check_release_folder "$dist" "$shown"
    # (Whole, a last newline included.)
    dist=$(realpath -m -- "$dist"; echo .) dist=${dist%$'\n.'}
    local status=0
    place_files "$release_work/stop" "$dist" "$shown" "$release_work/out"/* \
        2>"$release_work/why" || status=$?
    if [ "$status" -ne 0 ]; then  # a request ended it, or it says why
        [ "$status" -gt 128 ] || echo "No release made: $(cat "$release_work/why")." >&2
        exit "$status"
    fi
    # Made: a request from here on still ends the command with 128 + n, once its own
    # temporary files are gone.
    release_cleanup
    trap - EXIT
    take_requests
    echo "Made in $shown:"
    (cd "$dist" && ls -l --time-style=+ -- *)
}

# Whether the releases in folders $1 and $2 are the same: each file byte for byte, but that
# dpkg's .buildinfo records the hour of its build and the versions of the Debian packages it
# was built with, which Debian updates meanwhile (tools/debian.sh same-packages), and SHA256SUMS
# their hashes.
same_release() {
    diff -r -x '*.buildinfo' -x '*.deb' -x SHA256SUMS "$1" "$2" || return
    tools/debian.sh same-packages "$1" "$2" || return
    diff <(grep -v '\.buildinfo$' "$1/SHA256SUMS") <(grep -v '\.buildinfo$' "$2/SHA256SUMS")
}

# The test command's steps, each timed: their table comes at the end however the command ends,
# so that every log shows where the time went.
steps=() step_name= step_start=
step() {  # NAME COMMAND...
    step_name=$1 step_start=$SECONDS
    shift
    echo "=== $step_name"
    "$@"
    steps+=("$(printf '%7d  %s' $((SECONDS - step_start)) "$step_name")")
    step_name=
}
step_table() {
    [ -z "$step_name" ] ||
        steps+=("$(printf '%7d  %s: stopped here' $((SECONDS - step_start)) "$step_name")")
    echo
    echo "Seconds  Step"
    printf '%s\n' "${steps[@]}"
    printf '%7d  in all\n' "$SECONDS"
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
    # With --this-system, only what this system's own tools decide: the four builds with their
    # tests, and two releases. Debian's checks of the packages (built in a clean Debian 12
    # system whatever the host) and the release's folder rules are left to the whole command.
    everything=1
    case "${2:-}" in
    "") ;;
    --this-system) everything= ;;
    *)
        echo "usage: $0 test [--this-system]" >&2
        exit 2
        ;;
    esac
    # Everything at the start, git for the releases at the end included, so that a password
    # asked for by sudo comes now and not minutes into the run.
    needs=("${build_packages[@]}" "${test_packages[@]}" "${windows_packages[@]}"
           "${wine_packages[@]}" "${web_packages[@]}" "${browser_packages[@]}"
           "${deb_packages[@]}" qemu-user)
    [ -z "$everything" ] || needs+=("${debian_test_packages[@]}")
    install_missing "${needs[@]}"
    subordinate_ids
    commit=$(tracked)
    # The second release's folder goes however the run ends, but when the releases differ.
    releases=
    trap 'step_table; [ -z "$releases" ] || rm -rf -- "$releases"' EXIT
    # A release of what git tracks (uncommitted changes included), with Allegro for Windows built
    # afresh in its own tree, into a missing folder: its Debian packages are the ones that every
    # check below takes, and the second release at the end must give the same files.
    rm -rf build-deb
    mkdir build-deb
    release=$PWD/build-deb/release
    first_release() { (FOREST_FIRE_FRESH_ALLEGRO=1 release_into "$release" "$release" "$commit"); }
    step "a release, Allegro for Windows built afresh" first_release
    dsc=$(ls "$release"/forest-fire_*.dsc)
    deb=$(ls "$release"/forest-fire_*_amd64.deb)
    arm64_deb=$(ls "$release"/forest-fire_*_arm64.deb)
    step "the arm64 libraries for QEMU" \
        tools/debian.sh arm64-libraries "$arm64_deb" build-deb/arm64-system
    # Each build's tests run several at a time (the presets say how many): most of them wait,
    # for Xvfb, Wine or a browser. One build's tests at a time, though: the program under test
    # spins flat out, and more of them side by side starve the rest on a small machine. The
    # Linux build's check the amd64 package's contents, and run the arm64 program under QEMU.
    step "Linux: build" build tests -DFOREST_FIRE_PACKAGE="$deb" \
        -DFOREST_FIRE_ARM64_PACKAGE="$arm64_deb" \
        -DFOREST_FIRE_ARM64_ROOT="$PWD/build-deb/arm64-system"
    step "Linux: tests" ctest --preset tests
    if [ -n "$everything" ]; then
        # Debian's tools on the packages: the installed program's tests (debian/tests), by
        # autopkgtest, and install, remove and purge, by piuparts, in clean Debian 12 and 13
        # systems; and two builds with the build path, time, locale and more varied, by reprotest.
        for codename in bookworm trixie; do
            step "autopkgtest, $codename" tools/debian.sh autopkgtest "$dsc" "$deb" "$codename"
            tarball=$(tools/debian.sh system "$codename")
            step "piuparts, $codename" \
                "${as_root[@]}" tools/debian.sh piuparts "$deb" "$tarball" "$codename"
        done
        step "reprotest" tools/debian.sh reprotest "$dsc"
        # The rebuild that docs/debian.md gives users: the released source package built again
        # as its .buildinfo files record, into a missing folder, must give the released bytes.
        step "the rebuild of the released packages" \
            tools/debian.sh rebuild "$release" build-deb/rebuilt
    fi
    # The tests again, program included, with AddressSanitizer and UndefinedBehaviorSanitizer:
    # any report fails the test that made it.
    step "sanitizers: build" build sanitize
    step "sanitizers: tests" ctest --preset sanitize
    step "page: build" build web-tests
    step "page: browser driver" browser_driver
    step "page: tests" ctest --preset web-tests
    step "Windows: build" windows_build windows-tests
    step "Windows: tests" ctest --preset windows-tests
    # The second release, made as a user makes one: by the command, in a checkout of the same
    # commit, into an empty folder named relative to another working folder, with another umask,
    # taking Allegro from the cache. Its packages are built by sbuild, in a clean Debian 12
    # system, from its own source package: they and every other file must be the first
    # release's, byte for byte. Before it, the folders that a release refuses, and releases
    # stopped half-way.
    releases=$(mktemp -d)
    git clone --quiet --shared --no-checkout . "$releases/checkout"
    git -C "$releases/checkout" checkout --quiet --detach "$commit"
    if [ -n "$everything" ]; then
        step "the release's folder rules" tests/release_folders.sh "$releases/checkout"
    fi
    second="-it's the second"
    mkdir -m 0750 "$releases/elsewhere" "$releases/tmp" "$releases/$second"
    folder=$(stat -c '%i %a' "$releases/$second")
    second_release() {
        (cd "$releases/elsewhere" && umask 002 &&
         TMPDIR=$releases/tmp FOREST_FIRE_FRESH_ALLEGRO=0 "$releases/checkout/dev.sh" release -- \
             "../$second")
    }
    step "a second release, as a user makes one" second_release
    if [ "$(stat -c '%i %a' "$releases/$second")" != "$folder" ] ||
       [ -n "$(ls -A "$releases/tmp")" ]; then
        echo "FAIL: the release replaced its empty folder or left files in TMPDIR" >&2
        exit 1
    fi
    if ! same_release "$release" "$releases/$second"; then
        echo "FAIL: two release builds of the same source differ (in $release and $releases)" >&2
        releases=
        exit 1
    fi
    echo "PASS: two releases in two folders gave the same files, the Debian packages" \
         "included:"
    cat "$release/SHA256SUMS"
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
    # One generation and one drawing as the Debian package builds them (Debian's build flags
    # with full hardening, and -O3 as debian/rules asks) against the Release build, in turns.
    debian_flags() {
        DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CXXFLAGS_MAINT_APPEND=-O3 \
            dpkg-buildflags --get "$1"
    }
    cmake --preset bench -B build-bench-debian -DCMAKE_BUILD_TYPE=None \
        -DCMAKE_CXX_FLAGS="$(debian_flags CPPFLAGS) $(debian_flags CXXFLAGS)" \
        -DCMAKE_EXE_LINKER_FLAGS="$(debian_flags LDFLAGS)" >/dev/null
    cmake --build build-bench-debian -j "$(nproc)" --target forest-fire-bench >/dev/null
    for turn in 1 2 3; do
        for flags in build build-bench-debian; do
            echo; echo "Built by $flags, turn $turn:"
            "./$flags/bench/forest-fire-bench" --benchmark_filter='^BM_(propagation|affiche_plan)/'
        done
    done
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
deb | deb-arm64)
    install_missing "${deb_packages[@]}"
    subordinate_ids
    host=amd64
    [ "$1" = deb ] || host=arm64
    debian_packages "$PWD/build-deb" "$(tracked)" "$host" >/dev/null
    echo "Built in $PWD/build-deb/:"
    (cd build-deb && ls -- *.dsc *.tar.xz *.deb *.buildinfo)
    ;;
deb-unstable)
    # Where an upload goes: the source package built and its tests run in Debian unstable.
    install_missing "${deb_packages[@]}" autopkgtest
    subordinate_ids
    rm -rf build-deb-unstable
    dsc=$(tools/debian.sh source "$(tracked)" "$PWD/build-deb-unstable")
    tools/debian.sh build "$dsc" build-deb-unstable sid amd64 >/dev/null
    tools/debian.sh autopkgtest "$dsc" build-deb-unstable/forest-fire_*_amd64.deb sid
    echo "Built and tested in Debian unstable: $(ls "$PWD"/build-deb-unstable/*.deb)"
    ;;
release)
    shift
    folder= given=
    while [ $# -gt 0 ]; do
        case $1 in
        -h | --help)
            release_usage
            exit 0
            ;;
        --)
            shift
            if [ $# -gt 1 ] || { [ $# -eq 1 ] && [ -n "$given" ]; }; then
                release_wrong "one DIR at most"
            fi
            [ $# -eq 0 ] || folder=$1 given=1
            break
            ;;
        -*) release_wrong "unknown option '$1'" ;;
        *)
            [ -z "$given" ] || release_wrong "one DIR at most"
            folder=$1 given=1
            ;;
        esac
        shift
    done
    [ -z "$given" ] || [ -n "$folder" ] || release_wrong "DIR is empty"
    if [ -z "$given" ]; then
        dist=$PWD/dist shown=dist
    else
        [[ $folder == /* ]] && dist=$folder || dist=$typed_in/$folder
        shown=$folder
    fi
    check_release_folder "$dist" "$shown"
    install_missing "${build_packages[@]}" "${deb_packages[@]}" "${windows_packages[@]}" \
        "${web_packages[@]}"
    subordinate_ids
    if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
        echo "The working tree has changes that are not committed: a release is made from the" >&2
        echo "last commit, so commit them (or stash them) first." >&2
        exit 1
    fi
    release_into "$dist" "$shown"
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
    # ImageMagick 6 names the array "static const char *NAME[]", 7 "static char *_[]".
    convert "$frames"/icon-48.png +dither -colors 4 -strip xpm:- |
        sed 's/^static \(const \)\?char \*.*\[\] = {$/static const char *const icone_xpm[] = {/' \
        >data/forest-fire.xpm
    if ! grep -qx 'static const char \*const icone_xpm\[\] = {' data/forest-fire.xpm; then
        echo "data/forest-fire.xpm does not declare icone_xpm as the program reads it" >&2
        exit 1
    fi
    python3 tests/end_to_end.py build/forest-fire "$frames" --picture docs/window.png
    # The percolation curve: tens of seconds of fires at 41 densities.
    ./build/forest-fire-percolation >docs/percolation.csv
    gnuplot -e "csv='docs/percolation.csv'; png='docs/percolation.png'" tools/percolation.gp
    ;;
test-in)
    shift
    tools/test_in_debian.sh --check "${1:-}"
    install_missing mmdebstrap git procps
    exec tools/test_in_debian.sh "$@"
    ;;
*)
    echo "usage: $0 run|test [--this-system]|unit|bench|windows|web|deb|deb-arm64|deb-unstable|" \
         "release [--] [DIR]|pictures|test-in debian-13|debian-12" >&2
    echo "What each does: the comment at the top of $0, README.md and docs/." >&2
    exit 2
    ;;
esac

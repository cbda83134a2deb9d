#!/usr/bin/env bash
# Installs what is missing, builds in Release, then runs the program or its tests.
#   ./dev.sh run     build and open the window
#   ./dev.sh test    build and run the whole test suite
#   ./dev.sh bench   build and run the benchmarks
#   ./dev.sh pictures  remake docs/fire.gif (no display) and docs/window.png (under Xvfb)
set -euo pipefail
cd "$(dirname "$0")"

# python3 belongs to the build: configuring the project finds it for the tests it registers.
build_packages=(g++ cmake make pkg-config python3 liballegro4-dev libgtest-dev libbenchmark-dev)
test_packages=(xvfb xdotool imagemagick valgrind)

install_missing() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
}

build() {
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
    cmake --build build -j "$(nproc)"
}

# The tests again, program included, built with AddressSanitizer and UndefinedBehaviorSanitizer:
# any report fails the test that made it. The Valgrind session is left to the normal build.
sanitized_tests() {
    local sanitize="-fsanitize=address,undefined -fno-sanitize-recover=all"
    cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=None \
        -DCMAKE_CXX_FLAGS="$sanitize -fno-omit-frame-pointer -O2 -g" \
        -DCMAKE_EXE_LINKER_FLAGS="$sanitize"
    cmake --build build-sanitize -j "$(nproc)" --target forest-fire simulation_tests display_tests failing_allegro
    ctest --test-dir build-sanitize --label-exclude valgrind --output-on-failure
}

case "${1:-}" in
run)
    install_missing "${build_packages[@]}"
    build
    exec ./build/forest-fire
    ;;
test)
    install_missing "${build_packages[@]}" "${test_packages[@]}"
    build
    ctest --test-dir build --output-on-failure
    sanitized_tests
    ;;
bench)
    install_missing "${build_packages[@]}"
    build
    ./build/bench/forest-fire-bench
    ;;
pictures)
    install_missing "${build_packages[@]}" "${test_packages[@]}"
    build
    frames=$(mktemp -d)
    trap 'rm -rf "$frames"' EXIT
    ./build/forest-fire-frames "$frames" 2026 4
    convert -delay 4 -loop 0 "$frames"/frame-*.bmp -layers Optimize docs/fire.gif
    python3 tests/end_to_end.py build/forest-fire "$frames" --picture docs/window.png
    ;;
*)
    echo "usage: $0 run|test|bench|pictures" >&2
    exit 2
    ;;
esac

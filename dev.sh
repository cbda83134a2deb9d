#!/usr/bin/env bash
# Installs what is missing, builds in Release, then runs the program or its tests.
#   ./dev.sh run     build and open the window
#   ./dev.sh test    build and run the whole test suite
#   ./dev.sh bench   build and run the benchmarks
set -euo pipefail
cd "$(dirname "$0")"

build_packages=(g++ cmake make pkg-config liballegro4-dev libgtest-dev libbenchmark-dev)
test_packages=(python3 xvfb xdotool imagemagick)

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
    ;;
bench)
    install_missing "${build_packages[@]}"
    build
    ./build/bench/forest-fire-bench
    ;;
*)
    echo "usage: $0 run|test|bench" >&2
    exit 2
    ;;
esac

#!/usr/bin/env bash
# The program must configure and build with the tests and benchmarks asked for but GoogleTest
# and Google Benchmark absent (hidden from CMake here): each gets a clear warning instead.
# Usage: builds_without_test_libraries.sh SOURCE_DIR WORK_DIR
#   It builds in a new folder inside WORK_DIR, removed if the test passes.
set -u
source_dir=$1
mkdir -p "$2"
work=$(mktemp -d "$2/run.XXXXXX")
log=$work/configure-and-build.log
if ! cmake -S "$source_dir" -B "$work" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON \
        -DFOREST_FIRE_BENCHMARKS=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
        -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >"$log" 2>&1; then
    cat "$log"
    echo "FAIL: configuring failed without the test libraries"
    exit 1
fi
for library in GoogleTest "Google Benchmark"; do
    if ! tr -s ' \n' ' ' <"$log" | grep -q "$library (Debian: lib[a-z]*-dev) was not found"; then
        cat "$log"
        echo "FAIL: no warning that $library was not found"
        exit 1
    fi
done
if ! cmake --build "$work" -j "$(nproc)" --target forest-fire >>"$log" 2>&1; then
    tail -30 "$log"
    echo "FAIL: the program did not build without the test libraries"
    exit 1
fi
rm -rf "$work" "$log"
echo "PASS: configured with warnings for both libraries, and built the program"

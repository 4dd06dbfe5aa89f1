#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, runs the whole suite, then builds
# again with AddressSanitizer and UndefinedBehaviorSanitizer and runs the suite once more.
# The builds are the presets dev (build/) and asan (build-asan/) of CMakePresets.json.
set -euo pipefail
cd "$(dirname "$0")"
source tools/setup-deps.sh
# The plain build has the benchmarks in it, and the fuzz harnesses run at the end.
install_missing_packages build demo test bench fuzz

jobs=$(nproc 2>/dev/null || echo 2)

build_and_test() {
    local preset=$1 dir=$2
    echo "==> configure $dir"
    mkdir -p "$dir"
    cmake --preset "$preset" >"$dir/configure.log" 2>&1 \
        || { cat "$dir/configure.log"; return 1; }
    echo "==> build $dir"
    cmake --build "$dir" -j "$jobs"
    echo "==> test $dir"
    # The asan test preset sets ASAN_OPTIONS, UBSAN_OPTIONS and LSAN_OPTIONS for the suite.
    ctest --preset "$preset" -j "$jobs"
}

build_and_test dev build
build_and_test asan build-asan

# ---- fuzzing ---------------------------------------------------------------------------------
# Each libFuzzer harness runs briefly on its committed seeds, so they keep building and any
# input that now crashes, hangs or leaks fails the run. Longer runs: fuzz/run.sh SECONDS.
echo "==> fuzz harnesses (20 s each)"
fuzz/run.sh 20
echo "==> all tests passed (plain and sanitized builds, fuzz harnesses)"

#!/usr/bin/env bash
# Builds the unpacking benchmark with optimisation in build-bench/ (the preset bench) and runs it
# once. Packages are cached under ${XDG_CACHE_HOME:-~/.cache}/zandro-bench; extra arguments go to
# the benchmark (for example --sizes 256).
set -euo pipefail
cd "$(dirname "$0")/../.."
source tools/setup-deps.sh
install_missing_packages build demo test bench
mkdir -p build-bench
cmake --preset bench -B build-bench >build-bench/configure.log
cmake --build build-bench --target bench_fzip -j "$(nproc)"
exec build-bench/bench/fzip/bench_fzip "$@"

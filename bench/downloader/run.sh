#!/usr/bin/env bash
# Builds the downloader benchmark in an optimised build folder (the preset bench in
# build-bench/) and runs it.
# Usage: bench/downloader/run.sh [MiB] [rounds]   (defaults 500 and 3)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
source tools/setup-deps.sh
install_missing_packages build demo test bench
mkdir -p build-bench
cmake --preset bench -B build-bench >build-bench/configure.log 2>&1 || { cat build-bench/configure.log; exit 1; }
cmake --build build-bench --target bench_downloader -j "$(nproc)"
./build-bench/bench/downloader/bench_downloader "${1:-500}" "${2:-3}"

#!/usr/bin/env bash
# Builds the Debug test suite (the preset dev in build/, as test.sh does) and runs every unit
# test under valgrind memcheck: no errors and no definite leaks allowed. Suppressions:
# tools/valgrind.supp.
# About five minutes on two cores once built; logs land in build/memcheck/.
#
# Usage: tools/memcheck.sh [-R REGEX]   (only the tests whose name matches)
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/setup-deps.sh
# The unit tests start Xvfb and nginx; the preset dev builds the benchmarks as well.
install_missing_packages build demo test bench memcheck

build=build
jobs=$(nproc 2>/dev/null || echo 2)
mkdir -p "$build"
cmake --preset dev >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j "$jobs"
exec python3 tools/memcheck.py "$build" -j "$jobs" "$@"

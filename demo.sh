#!/usr/bin/env bash
# Runs one whole update pass for a newcomer: builds the updater and the packing tool, packs and
# signs the demo package (demo/package) with a throwaway key, serves a catalogue offering it over
# https on 127.0.0.1, and runs zandro-updater-test (the updater that trusts the build's throwaway
# keys) with a private settings store (never the user's own) and demo/installUpdate as the
# installer. With DISPLAY set the windows appear on your display and you answer them;
# without one they run on a private Xvfb display and are answered with xdotool.
# Exits non-zero when the pass did not install the package.
set -euo pipefail
cd "$(dirname "$0")"
source tools/setup-deps.sh
install_missing_packages build demo

# An existing build folder keeps its configuration; a fresh one is the preset demo, an optimised
# build. Either way the plain zandro-updater, which trusts no key, has to be asked for by name.
if [ ! -f build/CMakeCache.txt ]; then
    cmake --preset demo >/dev/null
else
    cmake -S . -B build -DZANDRO_ALLOW_UNSIGNED=ON >/dev/null
fi
echo "==> building zandro-updater and zandro-pack"
if ! out=$(cmake --build build --target zandro-updater zandro-updater-test zandro-pack \
        -j "${DEMO_JOBS:-$(nproc)}" 2>&1); then
    printf '%s\n' "$out"
    exit 1
fi

# Where a program lands depends on the build's folder layout; a folder built under an older
# layout may still hold a stale copy elsewhere, so take the most recently built one.
built() {
    find build -name "$1" -type f -perm -u+x -printf '%T@ %p\n' | sort -n | tail -n 1 | cut -d' ' -f2-
}
python3 demo/run_demo.py --updater "$(built zandro-updater-test)" --pack "$(built zandro-pack)" \
    --key build/test-keys/trusted1.key

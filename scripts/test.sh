#!/usr/bin/env bash
# Builds everything and runs every test (unit, peers, fuzz smoke runs).
# Installs what it needs with apt-get when missing. Usage: scripts/test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/install-deps.sh all

jobs=$(nproc)
build=${KTV_BUILD_DIR:-$root/build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKTV_BUILD_TESTS=ON -DKTV_BUILD_BENCH=ON
ninja -C "$build" -j"$jobs"
ctest --test-dir "$build" -j"$jobs" --output-on-failure --timeout 600

# Fuzz targets: a short bounded run each, with the checked-in seeds.
if [[ -f fuzz/CMakeLists.txt ]]; then
  fbuild=${KTV_FUZZ_BUILD_DIR:-$root/build-fuzz}
  CC=clang CXX=clang++ cmake -S . -B "$fbuild" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKTV_FUZZ=ON \
    -DKTV_BUILD_TESTS=OFF -DKTV_BUILD_BENCH=OFF
  ninja -C "$fbuild" -j"$jobs"
  scripts/run-fuzz.sh "$fbuild" "${KTV_FUZZ_SECONDS:-20}"
fi

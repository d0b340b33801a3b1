#!/usr/bin/env bash
# Builds the libraries, tools and tests and runs every test (all labels, then bounded fuzz runs).
# Benchmarks are not tests: build them with -DKTV_BUILD_BENCH=ON (see README).
# Installs what it needs with apt-get when missing. Usage: scripts/test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/install-deps.sh all

jobs=$(nproc)
build=${KTV_BUILD_DIR:-$root/build}
# Release at -O2 without debug info: the fastest build on a 2-core CI machine.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DKTV_BUILD_TESTS=ON -DKTV_BUILD_BENCH=OFF
ninja -C "$build" -j"$jobs"
ctest --test-dir "$build" -j"$jobs" --output-on-failure --timeout 600
# The lan tests skip (they cannot fail) without root or lan-sim: say so where it is seen.
if grep -q 'lan-sim not found\|LAN runs need root' "$build"/Testing/Temporary/LastTest.log 2>/dev/null; then
  echo "test.sh: NOTE: the lan tests were skipped (no root or no lan-sim; set KTV_LAN_SIM)" >&2
fi

# Fuzz targets: a short bounded run each, with the checked-in seeds.
if [[ -f fuzz/CMakeLists.txt ]]; then
  fbuild=${KTV_FUZZ_BUILD_DIR:-$root/build-fuzz}
  # The fuzz targets link the libraries just built above; clang compiles only the decoders
  # under test, at -O1 with line tables and the sanitizers (fuzz/CMakeLists.txt).
  CC=clang CXX=clang++ cmake -S . -B "$fbuild" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O0 -DNDEBUG" -DKTV_FUZZ=ON \
    -DKTV_FUZZ_PREBUILT="$build" \
    -DKTV_BUILD_TESTS=OFF -DKTV_BUILD_BENCH=OFF
  ninja -C "$fbuild" -j"$jobs" fuzzers
  scripts/run-fuzz.sh "$fbuild" "${KTV_FUZZ_SECONDS:-10}"
fi

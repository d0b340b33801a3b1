#!/usr/bin/env bash
# Builds the application and runs it. Until the application window exists this runs the
# operator tool on a generated demo catalogue: it loads the catalogue as the application
# does and prints a summary and a few queries.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/install-deps.sh build
build=$root/build-run
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKTV_BUILD_TESTS=OFF -DKTV_BUILD_BENCH=OFF >/dev/null
ninja -C "$build" ktvtool
demo=$root/.demo
mkdir -p "$demo"
tool=$build/tools/ktvtool
# A demo asset of an older format (or a damaged one) is made again.
if [[ ! -f $demo/BookHolderSong.asset ]] || ! "$tool" catalogue "$demo/BookHolderSong.asset" >/dev/null 2>&1; then
  "$tool" gen-catalogue 2000 --seed 7 -o "$demo/BookHolderSong.asset"
fi
echo "== the application window is not built yet: demo of the catalogue core on $demo =="
"$tool" catalogue "$demo/BookHolderSong.asset"
echo "== new songs (first 5) =="
"$tool" query "$demo/BookHolderSong.asset" new | sed -n 1,5p
echo "== singers whose initials begin with 'z' (first 5) =="
"$tool" query "$demo/BookHolderSong.asset" singers z | sed -n 1,5p

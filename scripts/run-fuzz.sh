#!/usr/bin/env bash
# Runs every fuzz target in BUILD_DIR for SECONDS each with its seed corpus (a copy, so
# the checked-in seeds stay as they are). Fails on the first crash.
set -euo pipefail
build=$1
seconds=${2:-20}
cd "$(dirname "$0")/.."
shopt -s nullglob
ran=0
for bin in "$build"/fuzz/fuzz_*; do
  [[ -x $bin ]] || continue
  name=$(basename "$bin")
  seeds=fuzz/corpus/${name#fuzz_}
  work=$(mktemp -d)
  [[ -d $seeds ]] && cp -r "$seeds"/. "$work"/
  echo "fuzz: $name for ${seconds}s"
  "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$work" \
    >"$work.log" 2>&1 || { tail -n 60 "$work.log"; rm -rf "$work"; exit 1; }
  grep -E '^stat::number_of_executed_units' "$work.log" || true
  rm -rf "$work" "$work.log"
  ran=$((ran + 1))
done
echo "fuzz: $ran targets ran without a crash"

#!/usr/bin/env bash
# Builds the box application and opens it on a generated demo catalogue.
# Usage: scripts/run.sh [--lan] [ktv-box options, e.g. --fullscreen, --trace, --screenshot FILE]
#   --lan  let the demo box announce itself on the network (off by default: the demo settings
#          keep it to this machine).
# With no display (no $DISPLAY) the box runs under xvfb-run and leaves a screenshot instead.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
lan=false
args=()
for a in "$@"; do
  if [[ $a == --lan ]]; then lan=true; else args+=("$a"); fi
done
scripts/install-deps.sh run
build=$root/build-run
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKTV_BUILD_TESTS=OFF -DKTV_BUILD_BENCH=OFF >/dev/null
ninja -C "$build" -j"$(( $(nproc) < 6 ? $(nproc) : 6 ))" ktvtool ktv-box
demo=$root/.demo
mkdir -p "$demo/assets" "$demo/data"
tool=$build/tools/ktvtool
asset=$demo/assets/BookHolderSong.asset
# A demo asset of an older format (or a damaged one) is made again.
if [[ ! -f $asset ]] || ! "$tool" catalogue "$asset" >/dev/null 2>&1; then
  "$tool" gen-catalogue 2000 --seed 7 -o "$asset"
fi
cat >"$demo/ktv.toml" <<TOML
# Demo settings written by scripts/run.sh (the LAN is on only with --lan).
[lan]
enabled = $lan
[web_remote]
enabled = $lan
# The operator's services are not part of the demo: every host is a closed loopback port, so
# the demo never looks a name up or reaches out (an empty host would still be looked up).
[web]
api_host = "127.0.0.1:9"
[content]
cdn_host = "127.0.0.1:9"
ftp_host = "127.0.0.1:9"
[video]
search_host = "127.0.0.1:9"
registry_host = "127.0.0.1:9"
service_host = "127.0.0.1:9"
[update]
version_url = "http://127.0.0.1:9/version.txt"
[paths]
data_dir = "$demo/data"
assets_dir = "$demo/assets"
TOML
box=$build/apps/box/ktv-box
echo "ktv-box on the demo catalogue ($asset), LAN $([[ $lan == true ]] && echo on || echo off)"
echo "keys: arrows move the focus, Return/Enter = OK, Escape/Backspace = Back (twice on the main menu quits)"
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  shot=()
  if [[ " ${args[*]-} " != *" --screenshot "* ]]; then shot=(--screenshot "$demo/box-main.png"); fi
  echo "no display: running under xvfb-run (nothing to see); the window is saved as a screenshot" \
       "(${shot[1]:-as asked}) and the box quits"
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$box" --config "$demo/ktv.toml" "${shot[@]}" "${args[@]}"
fi
exec "$box" --config "$demo/ktv.toml" "${args[@]}"

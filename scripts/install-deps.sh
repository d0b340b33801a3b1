#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when missing.
# Usage: scripts/install-deps.sh [build|test|all]   (default: all)
set -euo pipefail
what="${1:-all}"

build_pkgs=(g++ cmake ninja-build pkg-config ccache
  libzip-dev libpugixml-dev nlohmann-json3-dev libtomlplusplus-dev libicu-dev
  libssl-dev libsecret-1-dev libmpv-dev libcurl4-openssl-dev libasio-dev libzxing-dev libcpp-httplib-dev libstb-dev)
test_pkgs=(libgtest-dev libgmock-dev libbenchmark-dev mono-mcs mono-runtime
  clang libclang-rt-14-dev zlib1g-dev ffmpeg sox socat libmodbus-dev vsftpd zbar-tools qrencode iproute2)

pkgs=("${build_pkgs[@]}")
[[ "$what" == build ]] || pkgs+=("${test_pkgs[@]}")

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "installing: ${missing[*]}" >&2
SUDO=""
[[ $(id -u) -eq 0 ]] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get -o DPkg::Lock::Timeout=900 update
$SUDO apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when missing.
# Usage: scripts/install-deps.sh [build|run|test|all]   (default: all; run = build + an X server
# for a machine without a display)
set -euo pipefail
what="${1:-all}"

build_pkgs=(g++ cmake ninja-build pkg-config ccache
  libzip-dev libpugixml-dev nlohmann-json3-dev libtomlplusplus-dev libicu-dev
  libssl-dev libsecret-1-dev libmpv-dev libcurl4-openssl-dev libasio-dev libwebsocketpp-dev libzxing-dev libcpp-httplib-dev libstb-dev
  # The screens: Qt 6 Quick, its QML modules, Mesa's OpenGL and the CJK font.
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools libqt6opengl6-dev
  qml6-module-qtquick qml6-module-qtquick-window qml6-module-qtquick-controls qml6-module-qtquick-layouts
  qml6-module-qtquick-templates qml6-module-qtqml-workerscript qml6-module-qttest qt6-qpa-plugins
  libgl1-mesa-dri fonts-noto-cjk)
test_pkgs=(libgtest-dev libgmock-dev libbenchmark-dev mono-mcs mono-runtime
  clang libclang-rt-14-dev zlib1g-dev ffmpeg sox socat libmodbus-dev vsftpd zbar-tools qrencode iproute2 libsqlite3-dev python3-websockets chromium
  # The screens' tests: an X server, real key events, screenshots.
  xvfb xauth xdotool imagemagick)

pkgs=("${build_pkgs[@]}")
case "$what" in
  build) ;;
  run) pkgs+=(xvfb xauth) ;;
  *) pkgs+=("${test_pkgs[@]}") ;;
esac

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

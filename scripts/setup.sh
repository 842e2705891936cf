#!/usr/bin/env bash
# Installs every Debian 12 package the build, the tests and the demo need.
# Idempotent: when every package is already present it installs nothing. With --check it
# installs nothing: exit 0 when every package is present, else 1 with a line naming the missing.
set -euo pipefail

PACKAGES=(
  build-essential g++ cmake ninja-build pkg-config git
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  libswscale-dev libavfilter-dev libavdevice-dev ffmpeg
  nginx libnginx-mod-rtmp rtmpdump
  libsdl2-dev
  libpulse-dev
  libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri
  qt6-base-dev qt6-base-dev-tools qtkeychain-qt6-dev libgl-dev
  libssl-dev libmbedtls-dev libsqlite3-dev libxml2-dev libplist-dev
  libcivetweb-dev libcurl4-openssl-dev
  fonts-wqy-microhei xvfb xauth
  python3 python3-libtorrent iproute2 util-linux procps ccache lld clang-format
  dbus-daemon
  libudt-dev libnetfilter-queue-dev iptables
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all ${#PACKAGES[@]} packages present"
  exit 0
fi
if [ "${1:-}" = --check ]; then
  echo "setup: missing ${missing[*]}"
  exit 1
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"

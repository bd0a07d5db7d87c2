#!/bin/sh
# Installs the Debian packages the build, the tests and the main job need.
# Idempotent: apt-get runs only when something is missing.
set -e
PKGS="cmake g++ make python3 libgtest-dev libgmock-dev libbenchmark-dev \
libx11-dev libx11-xcb-dev libxdamage-dev libxfixes-dev libxinerama-dev \
libvdpau-dev libvdpau1 vdpauinfo xvfb xauth clang libclang-rt-14-dev ffmpeg mplayer mpv gdb dpkg-dev \
pkg-config libavcodec-dev libavutil-dev"
missing=""
for p in $PKGS; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "installing:$missing"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing

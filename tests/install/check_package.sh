#!/bin/sh
# The driver's Debian package as a user gets it: cpack makes libvdpau-qv1 from
# a build, its control data names the package, its dependencies and the
# recommended loader, and the library unpacked from it (dpkg-deb -x) is the
# one the unmodified vdpauinfo runs through the real libvdpau, in the main
# job's set-up with VDPAU_DRIVER_PATH on the unpacked folder.
# usage: check_package.sh SOURCE_DIR BUILD_DIR   (CPACK: the cpack to use)
set -u
SOURCE=$1
BUILD=$2
TRIPLET=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/qv-package.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
fail() { echo "check_package: $*"; exit 1; }

# Only the driver's package, compressed fast (the packages proper use xz).
# It packs what the build made and builds nothing: the other tests' programs
# are never rebuilt or relinked under them (the preinstall step cpack runs
# must not reach a target).
(cd "$BUILD" && "${CPACK:-cpack}" -G DEB -B "$WORK/out" -D CPACK_COMPONENTS_ALL=driver \
    -D CPACK_DEBIAN_COMPRESSION_TYPE=gzip) >"$WORK/cpack.log" 2>&1 ||
    { cat "$WORK/cpack.log"; fail "cpack failed"; }
# The preinstall step cpack runs must not reach `all`.
if [ -f "$BUILD/Makefile" ]; then
    grep -q "^preinstall: all" "$BUILD/Makefile" && fail "cpack's preinstall step builds the whole tree"
elif [ -f "$BUILD/build.ninja" ]; then
    ninja -C "$BUILD" -t query preinstall | sed -n '/input:/,/outputs:/p' | grep -qw all &&
        fail "cpack's preinstall step builds the whole tree"
fi
set -- "$WORK"/out/libvdpau-qv1_*.deb
[ $# -eq 1 ] && [ -f "$1" ] || { ls "$WORK/out"; fail "no single libvdpau-qv1 package"; }
DEB=$1

INFO=$(dpkg-deb -I "$DEB") || fail "dpkg-deb -I failed"
dpkg-deb -f "$DEB"
field() { echo "$INFO" | sed -n "s/^ $1: //p"; }
[ "$(field Package)" = libvdpau-qv1 ] || fail "the package is not named libvdpau-qv1"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "wrong architecture"
[ -n "$(field Version)" ] || fail "no version"
[ -n "$(field Description)" ] || fail "no description"
for dep in libc6 libx11-6 libxdamage1 libxfixes3 libxinerama1 libstdc++6; do
    field Depends | tr ',' '\n' | grep -q "^ *$dep\b" || fail "Depends lacks $dep"
done
field Depends | grep -q libvdpau1 && fail "libvdpau1 is a dependency (it is only recommended)"
field Recommends | grep -q "^libvdpau1" || fail "libvdpau1 is not recommended"

dpkg-deb -x "$DEB" "$WORK/root" || fail "dpkg-deb -x failed"
DRIVERS="$WORK/root/usr/lib/$TRIPLET/vdpau"
[ -f "$DRIVERS/libvdpau_qv.so.1" ] || fail "no usr/lib/$TRIPLET/vdpau/libvdpau_qv.so.1 in the package"

# vdpauinfo is a foreign client that never destroys its device: no leak check.
OUT=$(ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    "$SOURCE/scripts/main-job.sh" --build-dir "$BUILD" --no-setup \
    env VDPAU_DRIVER_PATH="$DRIVERS" LD_DEBUG=files vdpauinfo 2>&1)
RC=$?
LOADED=$(echo "$OUT" | grep -c "file=$DRIVERS/libvdpau_qv.so.1 .*generating link map")
OUT=$(echo "$OUT" | grep -v "^ *[0-9]*:")
echo "$OUT"
[ "$RC" -eq 0 ] || fail "vdpauinfo exited $RC"
[ "$LOADED" -ge 1 ] || fail "the loader did not load the unpacked library"
for want in "API version: 257" "Information string: vog vdpau drvier" "Video surface:" \
    "Decoder capabilities:" "Output surface:" "Bitmap surface:" "Video mixer:"; do
    echo "$OUT" | grep -qF "$want" || fail "vdpauinfo printed no \"$want\""
done
echo "check_package: ok"

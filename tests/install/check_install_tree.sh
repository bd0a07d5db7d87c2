#!/bin/sh
# `cmake --install` of a build into a temporary DESTDIR (prefix /usr) holds
# exactly the driver library, its link and the README, the library in the
# folder where Debian's VDPAU loader looks for drivers; the stand-ins come
# only with their own component.
# usage: check_install_tree.sh BUILD_DIR   (CMAKE: the cmake to use)
set -u
BUILD=$1
TRIPLET=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
VDPAU_DIR=usr/lib/$TRIPLET/vdpau
WORK=$(mktemp -d "${TMPDIR:-/tmp}/qv-install.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
fail() { echo "check_install_tree: $*"; exit 1; }

# Every file and link under a folder, one "type path" line each (f: file,
# l: link and its target), sorted.
tree() {
    (cd "$1" && find . -mindepth 1 ! -type d -printf '%y %P %l\n' | sed 's/ $//' | sort)
}
# The expected tree has the same form.
expect() {
    printf '%s\n' "$@" | sort
}

DESTDIR="$WORK/default" "${CMAKE:-cmake}" --install "$BUILD" --prefix /usr >"$WORK/log" 2>&1 ||
    { cat "$WORK/log"; fail "cmake --install failed"; }
tree "$WORK/default" >"$WORK/got"
expect "f $VDPAU_DIR/libvdpau_qv.so.1" \
       "l $VDPAU_DIR/libvdpau_qv.so libvdpau_qv.so.1" \
       "f usr/share/doc/libvdpau-qv1/README.md" >"$WORK/want"
if ! cmp -s "$WORK/got" "$WORK/want"; then
    echo "installed:"; cat "$WORK/got"; echo "expected:"; cat "$WORK/want"
    fail "the default install is not the driver, its link and the README"
fi
cmp -s "$WORK/default/usr/share/doc/libvdpau-qv1/README.md" "$(dirname "$0")/../../README.md" ||
    fail "the installed README is not the checkout's"

DESTDIR="$WORK/emulation" "${CMAKE:-cmake}" --install "$BUILD" --prefix /usr --component emulation \
    >"$WORK/log" 2>&1 || { cat "$WORK/log"; fail "cmake --install --component emulation failed"; }
tree "$WORK/emulation" >"$WORK/got"
expect "f usr/bin/qv_glx_proxy" "f usr/bin/qv_emu_probe" \
       "f usr/lib/$TRIPLET/qv-emulation/libqv_kmd_emul.so" \
       "f usr/share/doc/qv-emulation/README.md" >"$WORK/want"
if ! cmp -s "$WORK/got" "$WORK/want"; then
    echo "installed:"; cat "$WORK/got"; echo "expected:"; cat "$WORK/want"
    fail "the emulation component is not the three stand-ins and their README"
fi
echo "check_install_tree: ok"

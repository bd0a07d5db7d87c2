#!/bin/sh
# The driver library exports its entry points and nothing else: the one
# function the VDPAU loader calls, the DRI and IPC client functions and the
# CPU surface dump helpers. Every name `nm -D --defined-only` lists must be
# one of them, and each of them must be there.
# usage: check_exports.sh NM LIBRARY
set -u
NM=$1
LIB=$2
EXPECTED="vdp_imp_device_create_x11
QVDRICreateContext QVDRIDestroyContext QVDRICreateDrawable QVDRIDestroyDrawable
QVDRIGetDrawableInfo QVDRIHandleToFd QVDRIBufferGetReadFence
qvIpcOpen qvIpcDrawableAdd qvIpcDrawableDel qvIpcDrawableGet qvIpcDrawableFinish
qvIpcWaitFunc qvIpcEventsGet
vpmi9_DumpBMPFile vpmi9_DumpBINFile
vpmi9_NV12TtoXRGBData vpmi9_NV12LtoXRGBData vpmi9_YUY2LtoXRGBData vpmi9_AYUVLtoXRGBData
vpmi9_XRGBtoXRGBData vpmi9_RGB565toXRGBData vpmi9_B5G5R5A1toXRGBData
vpmi9_AYUVColorToRGBColor_vsq
vpmi9_DumpVectorFile_ESC vpmi9_DumpBINFile_ESC vpmi9_DumpBMPFile_ESC vpmi9_SEND_KERNEL_PRINT_ESC
vpmi9_InitChipImageDump_vsq vpmi9_SendChipImageDumpCmd_vsq vpmi9_DumpChipImage_vsq"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/qv-exports.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
"$NM" -D --defined-only "$LIB" >"$WORK/nm" || { echo "check_exports: $NM failed on $LIB"; exit 1; }
# The last field is the name (versioned names keep their @VERSION).
awk 'NF >= 2 { print $NF }' "$WORK/nm" | sort -u >"$WORK/exported"
printf '%s\n' $EXPECTED | sort -u >"$WORK/expected"
extra=$(comm -23 "$WORK/exported" "$WORK/expected")
missing=$(comm -13 "$WORK/exported" "$WORK/expected")
[ -z "$extra" ] || { echo "check_exports: exported beyond the entry points:"; echo "$extra"; }
[ -z "$missing" ] || { echo "check_exports: entry points not exported:"; echo "$missing"; }
[ -z "$extra" ] && [ -z "$missing" ] || exit 1
echo "check_exports: ok ($(wc -l <"$WORK/exported") names)"

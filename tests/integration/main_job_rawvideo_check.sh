#!/bin/sh
# Decodes a 10-frame MPEG-2 clip with ffmpeg's default VDPAU acceleration
# (-hwaccel vdpau without an output format: every frame downloaded with
# VdpVideoSurfaceGetBitsYCbCr) into raw video on standard output, through
# the main job's rawvideo job, and checks: ffmpeg exited 0 without a
# transfer error, each of the ten frames was read back from a video surface,
# the output holds exactly ten 320x240 4:2:0 frames, and no
# text of the driver is among the bytes.
# usage: main_job_rawvideo_check.sh SOURCE_DIR BUILD_DIR
set -u
TMP=$(mktemp -d "${TMPDIR:-/tmp}/qv-raw-check.XXXXXX")
trap 'rm -rf "$TMP"' EXIT
fail() {
    echo "main_job_rawvideo_check: $*"
    [ -s "$TMP/ffmpeg.log" ] && tail -20 "$TMP/ffmpeg.log"
    exit 1
}
# The driver's debug log into a file of the check's own: one get-bits line
# per downloaded frame.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" VOG_LOG_LEVEL=1 \
    VOG_LOG_TO_SYSLOG=0 VOG_LOG_FILE="$TMP/vog.log" \
    "$1/scripts/main-job.sh" --build-dir "$2" --no-setup --keep "$TMP" rawvideo 2>&1
RC=$?
[ "$RC" -eq 0 ] || fail "the rawvideo job exited $RC"
gets=$(grep -c 'gbm:6 ' "$TMP/vog.log")
[ "$gets" -eq 10 ] || fail "$gets frames read back from video surfaces (want 10)"
if grep -E "Error retrieving|Failed to transfer" "$TMP/ffmpeg.log"; then
    fail "a frame could not be downloaded"
fi
size=$(wc -c <"$TMP/out.yuv")
[ "$size" -eq $((320 * 240 * 3 / 2 * 10)) ] || fail "$size bytes of raw video"
if grep -a -q -E "vog video|:VPP:" "$TMP/out.yuv"; then
    fail "driver text among the frames"
fi
echo "main_job_rawvideo_check: ok"

#!/bin/sh
# Plays a 2-second interlaced clip (60 frames) through the main job's play
# job with MPlayer's VDPAU deinterlacing (-vo vdpau:deint=2: each frame
# rendered as two fields into two outputs) on an existing build and checks
# that every field was drawn: 120 frames of the window's size, none dropped.
# usage: main_job_deint_check.sh SOURCE_DIR BUILD_DIR
set -u
TMP=$(mktemp -d "${TMPDIR:-/tmp}/qv-deint-check.XXXXXX")
trap 'rm -rf "$TMP"' EXIT
fail() {
    echo "main_job_deint_check: $*"
    exit 1
}
PLAY_ENCODE="-flags +ildct+ilme -x264-params interlaced=1" \
    "$1/scripts/main-job.sh" --build-dir "$2" --no-setup --keep "$TMP" play 2 testsrc \
    vdpau:deint=2 2>&1
RC=$?
[ "$RC" -eq 0 ] || fail "the play job exited $RC"
drawn=$(grep -c '^frame .* drawn=640x360$' "$TMP/glx-requests")
[ "$drawn" -eq 120 ] || fail "$drawn fields of 640x360 drawn (want 120)"
if grep '^frame .* dropped=' "$TMP/glx-requests"; then
    fail "frames dropped"
fi
echo "main_job_deint_check: ok"

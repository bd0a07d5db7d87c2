#!/bin/sh
# Plays a 3-second clip of one colour through the main job's play job
# (MPlayer, software decoding, VDPAU output) on an existing build and
# checks: the job exited 0; the stand-in drew at least 30 frames of the
# window's size and dropped none; the captured window shows the clip's
# colour everywhere, within +-8 a channel (RGB to 4:2:0, H.264 and back
# through the mixer's BT.601 matrix).
# usage: main_job_play_check.sh SOURCE_DIR BUILD_DIR
set -u
TMP=$(mktemp -d "${TMPDIR:-/tmp}/qv-play-check.XXXXXX")
trap 'rm -rf "$TMP"' EXIT
fail() {
    echo "main_job_play_check: $*"
    exit 1
}
"$1/scripts/main-job.sh" --build-dir "$2" --no-setup --keep "$TMP" play 3 color=c=0x3070B0 2>&1
RC=$?
[ "$RC" -eq 0 ] || fail "the play job exited $RC"
drawn=$(grep -c '^frame .* drawn=640x360$' "$TMP/glx-requests")
[ "$drawn" -ge 30 ] || fail "$drawn frames of 640x360 drawn"
if grep '^frame .* dropped=' "$TMP/glx-requests"; then
    fail "frames dropped"
fi
[ -s "$TMP/screen.rgb" ] || fail "no capture of the window"
python3 - "$TMP/screen.rgb" <<'PY' || fail "the window does not show the clip's colour"
import sys
want = (0x30, 0x70, 0xB0)
data = open(sys.argv[1], "rb").read()
if len(data) != 640 * 360 * 3:
    sys.exit("capture of %d bytes" % len(data))
off = 0
for i in range(0, len(data), 3):
    got = data[i:i + 3]
    if any(abs(g - w) > 8 for g, w in zip(got, want)):
        off += 1
        if off <= 5:
            print("pixel %d,%d is %d %d %d" % ((i // 3) % 640, (i // 3) // 640, *got))
if off:
    sys.exit("%d pixels off" % off)
PY
echo "main_job_play_check: ok"

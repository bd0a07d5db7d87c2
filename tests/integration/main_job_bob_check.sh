#!/bin/sh
# Plays a 2-second interlaced clip through the main job's play job with
# MPlayer's first-field VDPAU deinterlacing (-vo vdpau:deint=1: every frame
# shown as its first field, the top one, bobbed) on an existing build, and
# compares the window captured from Xvfb with a reference built here from
# the clip's fields: a still frame whose top-field rows (even) and
# bottom-field rows (odd) carry luma ramps running opposite ways across the
# width, grey chroma. The reference keeps the top field's rows and fills each
# bottom row with the mean of the top rows around it (the edge row repeats),
# converted with the BT.601 studio-range matrix. Passes when the mean
# difference is at most 2 a channel; the bottom field or the woven frame
# would be tens away.
# usage: main_job_bob_check.sh SOURCE_DIR BUILD_DIR
set -u
TMP=$(mktemp -d "${TMPDIR:-/tmp}/qv-bob-check.XXXXXX")
trap 'rm -rf "$TMP"' EXIT
fail() {
    echo "main_job_bob_check: $*"
    exit 1
}
# Top field: 40 + x / 4; bottom field: 200 - x / 4, the frames marked top
# field first for the encoder (the commas inside the expression escaped for
# the filter graph; the play job splits PLAY_ENCODE at spaces only).
PLAY_ENCODE="-vf format=yuv420p,geq=lum=if(mod(Y\,2)\,200-X/4\,40+X/4):cb=128:cr=128,setfield=tff -crf 8 -flags +ildct+ilme
    -x264-params interlaced=1:tff=1" \
    "$1/scripts/main-job.sh" --build-dir "$2" --no-setup --keep "$TMP" play 2 color=c=gray \
    vdpau:deint=1 2>&1
RC=$?
[ "$RC" -eq 0 ] || fail "the play job exited $RC"
[ -s "$TMP/screen.rgb" ] || fail "no capture of the window"
python3 - "$TMP/screen.rgb" <<'PY' || fail "the window is not the top field's bob"
import sys
W, H = 640, 360
got = open(sys.argv[1], "rb").read()
if len(got) != W * H * 3:
    sys.exit("capture of %d bytes" % len(got))
def top(x):
    return 40 + x // 4
def bottom(x):
    return 200 - x // 4
def rgb(y):  # grey chroma: R = G = B
    v = round((y - 16) * 255 / 219)
    return min(255, max(0, v))
def frame(row_luma):
    return [rgb(row_luma(x, y)) for y in range(H) for x in range(W)]
# The top field's bob: field rows kept, the others the mean of the field rows
# above and below (a uniform field column makes that the field's value).
bob_top = frame(lambda x, y: top(x))
weave = frame(lambda x, y: bottom(x) if y % 2 else top(x))
bob_bottom = frame(lambda x, y: bottom(x))
def mean(ref):
    return [sum(abs(got[3 * i + c] - ref[i]) for i in range(W * H)) / (W * H) for c in range(3)]
m = mean(bob_top)
print("mean difference from the top field's bob: R %.2f G %.2f B %.2f" % tuple(m))
print("from the woven frame %.2f, from the bottom field's bob %.2f" % (mean(weave)[1], mean(bob_bottom)[1]))
sys.exit(1 if max(m) > 2 else 0)
PY
echo "main_job_bob_check: ok"

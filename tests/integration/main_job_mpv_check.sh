#!/bin/sh
# Plays a still 3-second clip (SMPTE bars) through the main job's mpv job
# (mpv, software decoding, --vo=vdpau) on an existing build and checks: the
# job exited 0; the stand-in drew at least 30 frames of the window's size;
# both the window captured from Xvfb and mpv's own screenshot of the window
# (read back by mpv from the output surface) match ffmpeg's RGB conversion
# of the clip's frame within a mean of 2 a channel. With HWDEC (vdpau) mpv
# decodes with --hwdec=HWDEC, and its log must say it decoded in hardware.
# With MAIN_JOB_MPV_MARK_DEVICE=1 the job runs mpv 0.35 under gdb, which
# gives the VO's VDPAU device the image format mpv 0.35 leaves out (without
# it --hwdec=vdpau on --vo=vdpau never finds the device), and gdb's record
# must say so; the check exits 77 (skipped) without gdb or mpv 0.35.
# usage: main_job_mpv_check.sh SOURCE_DIR BUILD_DIR [HWDEC]
set -u
HWDEC=${3:-no}
MARK=${MAIN_JOB_MPV_MARK_DEVICE:-0}
if [ "$MARK" = 1 ]; then
    command -v gdb >/dev/null || { echo "main_job_mpv_check: skipped, no gdb"; exit 77; }
    case "$(mpv --version | head -n1)" in
    "mpv 0.35."*) ;;
    *) echo "main_job_mpv_check: skipped, not mpv 0.35"; exit 77 ;;
    esac
fi
TMP=$(mktemp -d "${TMPDIR:-/tmp}/qv-mpv-check.XXXXXX")
trap 'rm -rf "$TMP"' EXIT
fail() {
    echo "main_job_mpv_check: $*"
    exit 1
}
"$1/scripts/main-job.sh" --build-dir "$2" --no-setup --keep "$TMP" mpv 3 smptebars "$HWDEC" 2>&1
RC=$?
[ "$RC" -eq 0 ] || fail "the mpv job exited $RC"
drawn=$(grep -c '^frame .* drawn=640x360$' "$TMP/glx-requests")
[ "$drawn" -ge 30 ] || fail "$drawn frames of 640x360 drawn"
if [ "$MARK" = 1 ]; then
    grep -q "^mark-vdpau-device: hw_imgfmt 0 set to 1021" "$TMP/gdb.log" ||
        fail "gdb did not mark mpv's device: $(grep -m1 mark-vdpau-device "$TMP/gdb.log")"
fi
if [ "$HWDEC" != no ]; then
    grep -q "Using hardware decoding ($HWDEC)" "$TMP/mpv.log" ||
        fail "mpv did not decode with $HWDEC: $(grep -m1 -E 'Could not|failed' "$TMP/mpv.log")"
fi
[ -s "$TMP/screen.rgb" ] || fail "no capture of the window"
[ -s "$TMP/mpv-shot.png" ] || fail "mpv wrote no screenshot"
ffmpeg -v error -nostdin -i "$TMP/mpv-shot.png" -f rawvideo -pix_fmt rgb24 "$TMP/shot.rgb" ||
    fail "the screenshot does not decode"
python3 - "$TMP/reference.rgb" "$TMP/screen.rgb" "$TMP/shot.rgb" <<'PY' || fail "the pictures differ"
import sys
ref = open(sys.argv[1], "rb").read()
if len(ref) != 640 * 360 * 3:
    sys.exit("reference of %d bytes" % len(ref))
bad = False
for name in sys.argv[2:]:
    got = open(name, "rb").read()
    if len(got) != len(ref):
        print("%s: %d bytes" % (name, len(got)))
        bad = True
        continue
    means = [sum(abs(got[i] - ref[i]) for i in range(c, len(ref), 3)) / (len(ref) // 3)
             for c in range(3)]
    print("%s: mean difference R %.2f G %.2f B %.2f" % (name, *means))
    if max(means) > 2:
        bad = True
sys.exit(1 if bad else 0)
PY
echo "main_job_mpv_check: ok"

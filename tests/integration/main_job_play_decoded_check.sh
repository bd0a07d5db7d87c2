#!/bin/sh
# MPlayer's VDPAU decoding against its software decoding, on the screen:
# the main job's play job runs twice on the same clip (half a second of
# ffmpeg's moving testsrc2 pattern, then its last frame held for three
# seconds), once with MPlayer's libavcodec decoder (VC without its "vdpau")
# and once with its VDPAU decoder VC (default ffh264vdpau; ffhevcvdpau, ffmpeg2vdpau and
# ffodivxvdpau take HEVC, MPEG-2 and MPEG-4 Part 2 clips): the pictures
# decoded on the emulated codec engine go to the mixer as they are. The
# window is
# captured after the 30th drawn frame, in the held part, so both captures
# show the same decoded picture through the same mixer and must be equal
# byte for byte. Also checked: both jobs exited 0 and drew at least 30
# frames of the window's size; the VDPAU run's codec engine ran at least
# 30 jobs and decoded each, the software run's ran none.
# usage: main_job_play_decoded_check.sh SOURCE_DIR BUILD_DIR [VC]
set -u
VC=${3:-ffh264vdpau}
TMP=$(mktemp -d "${TMPDIR:-/tmp}/qv-play-decoded-check.XXXXXX")
trap 'rm -rf "$TMP"' EXIT
fail() {
    echo "main_job_play_decoded_check: $*"
    exit 1
}
# The placeholder microcode image the decoders need (the engine model runs
# none).
printf 'QVCP placeholder microcode image\n' >"$TMP/qv_vcp.bin"
printf 'VOGSZ_VCP_MicrocodeFile,REG_SZ,%s\n' "$TMP/qv_vcp.bin" >"$TMP/reg_option.conf"
# Each run makes its own clip: one encoder thread makes them the same. A
# fixed quantiser, P-frames only and no key frame after the first let the
# held part settle on one decoded picture within ten frames (B-frames and
# key frames would go on refining it); B-frames are compared frame by frame
# in the framemd5 decode job. The play job's encoder options come after its
# own -c:v libx264, so another -c:v picks another encoder.
case "$VC" in
ffh264vdpau) codec="-bf 0 -g 300 -qp 30 -x264-params log-level=error" ;;
ffhevcvdpau) codec="-c:v libx265 -qp 30 -x265-params log-level=error:bframes=0:keyint=300:frame-threads=1:pools=none" ;;
ffmpeg2vdpau) codec="-c:v mpeg2video -bf 0 -g 300 -qscale:v 4" ;;
ffodivxvdpau) codec="-c:v mpeg4 -bf 0 -g 300 -qscale:v 4" ;;
*) fail "no clip for the decoder $VC" ;;
esac
encode="-threads 1 $codec -vf tpad=stop_mode=clone:stop_duration=3"
for run in soft hard; do
    mkdir "$TMP/$run"
    vc="${VC%vdpau}"
    [ "$run" = hard ] && vc="$VC"
    PLAY_VC="$vc" PLAY_ENCODE="$encode" VOG_OPTION_FILE="$TMP/reg_option.conf" \
        QV_EMU_SUBMISSION_COUNTS="$TMP/$run/counts" \
        "$1/scripts/main-job.sh" --build-dir "$2" --no-setup --keep "$TMP/$run" play 0.5 testsrc2 \
        >"$TMP/$run/log" 2>&1
    rc=$?
    cat "$TMP/$run/log"
    [ "$rc" -eq 0 ] || fail "the $run play job exited $rc"
    drawn=$(grep -c '^frame .* drawn=640x360$' "$TMP/$run/glx-requests")
    [ "$drawn" -ge 30 ] || fail "$run: $drawn frames of 640x360 drawn"
    [ -s "$TMP/$run/screen.rgb" ] || fail "$run: no capture of the window"
done
jobs=$(awk '$1 == "engine" && $2 == 1 { print $3 }' "$TMP/hard/counts" 2>/dev/null)
soft_jobs=$(awk '$1 == "engine" && $2 == 1 { print $3 }' "$TMP/soft/counts" 2>/dev/null)
echo "main_job_play_decoded_check: codec jobs ${jobs:-none} with $VC, ${soft_jobs:-none} in software"
[ "${jobs:-0}" -ge 30 ] || fail "the codec engine ran ${jobs:-no} jobs with $VC"
# The engine model names every job it did not decode.
if grep 'not decoded' "$TMP/hard/log"; then
    fail "codec jobs not decoded"
fi
[ "${soft_jobs:-0}" -eq 0 ] || fail "software decoding ran ${soft_jobs} codec jobs"
python3 - "$TMP/soft/screen.rgb" "$TMP/hard/screen.rgb" <<'PY' || fail "the windows differ"
import sys
soft = open(sys.argv[1], "rb").read()
hard = open(sys.argv[2], "rb").read()
if len(soft) != 640 * 360 * 3 or len(hard) != len(soft):
    sys.exit("captures of %d and %d bytes" % (len(soft), len(hard)))
off = [i for i in range(len(soft)) if soft[i] != hard[i]]
for i in off[:5]:
    p = i // 3
    print("pixel %d,%d channel %d: %d in software, %d decoded" % (p % 640, p // 640, i % 3, soft[i], hard[i]))
# A frame that is not the held one differs almost everywhere.
if off:
    sys.exit("%d of %d bytes differ" % (len(off), len(soft)))
# The pattern moves: a capture of one colour would prove nothing.
if len(set(soft[i:i + 3] for i in range(0, len(soft), 3 * 97))) < 8:
    sys.exit("the capture holds fewer than 8 colours")
PY
echo "main_job_play_decoded_check: ok"

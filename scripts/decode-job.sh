#!/bin/sh
# Decoding as a new user would try it: Debian's ffmpeg decodes clips it
# generates here (MPEG-2; H.264 and HEVC when ffmpeg has their encoders) with
# -hwaccel vdpau -hwaccel_output_format vdpau into the null muxer, through
# scripts/main-job.sh (the real libvdpau, this driver, the emulated kernel
# driver, Xvfb with the GLX stand-in). The driver is given a placeholder
# microcode image through a private option file (VOG_OPTION_FILE); the
# emulated kernel driver writes its submission counts at exit
# (QV_EMU_SUBMISSION_COUNTS). Passes when every run exits 0, renders every
# frame without an error and puts exactly one codec job per frame on the
# first codec engine (engine context 1).
#
# With --framemd5 it compares pictures instead: for clips of MPEG-2
# (progressive and interlaced), MPEG-4 Part 2 (B-frames; quarter-pel with the
# MPEG quantiser), H.264 (Main CABAC with B-frames, High CAVLC with four
# slices and the JVT matrices, interlaced MBAFF), HEVC Main and, when
# ffmpeg has libxvid, Xvid's packed bitstream in AVI (a P- and a B-VOP in
# one packet),
# `ffmpeg -hwaccel vdpau -i CLIP -f framemd5 -` (the frames decoded by the
# emulated codec engine, read back through VdpVideoSurfaceGetBitsYCbCr) must
# print the MD5 of every frame as `ffmpeg -i CLIP -f framemd5 -` (software
# decoding) does; both convert to yuv420p, as the surface's read-back may come
# as NV12. It fails on the first frame that differs, on any job the engine
# model reports as not decoded, and when the codec engine ran fewer jobs
# than there are frames (ffmpeg decodes in software when its hardware path
# does not start). (Not in the table: VC-1,
# which the codec-engine model does not decode, and HEVC Main 10, which
# Debian's FFmpeg 5.1 cannot decode through VDPAU.)
#
#   scripts/decode-job.sh [--build-dir DIR] [--no-setup] [--frames N] [--framemd5]
set -e
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=build-main
SETUP=""
FRAMES=12
FRAMEMD5=0
while [ $# -gt 0 ]; do
    case "$1" in
    --framemd5) FRAMEMD5=1; shift ;;
    --build-dir) BUILD=$2; shift 2 ;;
    --no-setup) SETUP="--no-setup"; shift ;;
    --frames) FRAMES=$2; shift 2 ;;
    *) echo "decode-job: unknown argument $1" >&2; exit 2 ;;
    esac
done
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
if [ -z "$SETUP" ]; then
    scripts/install-deps.sh
    cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=OFF >/dev/null
    cmake --build "$BUILD" -j"$(nproc)" --target vdpau_qv qv_kmd_emul qv_glx_proxy
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/qv-decode-job.XXXXXX")
chmod 700 "$WORK"
trap 'rm -rf "$WORK"' EXIT INT TERM

# A placeholder image: not a program of the engine (the project has none);
# the stand-in runs no microcode, so any non-zero bytes do.
printf 'QVCP placeholder microcode image\n' >"$WORK/qv_vcp.bin"
printf 'VOGSZ_VCP_MicrocodeFile,REG_SZ,%s\n' "$WORK/qv_vcp.bin" >"$WORK/reg_option.conf"

# With the image, vdpauinfo lists the decoder profiles of the table.
set +e
VOG_OPTION_FILE="$WORK/reg_option.conf" scripts/main-job.sh --build-dir "$BUILD" --no-setup vdpauinfo \
    >"$WORK/vdpauinfo.log" 2>&1
rc=$?
set -e
for want in "^MPEG2_MAIN +3 +32400 +3840 +2160" "^H264_HIGH +51 +36864 +4096 +2304" \
    "^HEVC_MAIN +186 +36864 +4096 +2304"; do
    if [ "$rc" -ne 0 ] || ! grep -qE "$want" "$WORK/vdpauinfo.log"; then
        echo "decode-job: vdpauinfo (exit $rc) does not list \"$want\""
        cat "$WORK/vdpauinfo.log"
        exit 1
    fi
done

# ffmpeg is a foreign client that is not built with the sanitizers: in a
# sanitized build its own leaks are not this driver's.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
export ASAN_OPTIONS

if [ "$FRAMEMD5" -eq 1 ]; then
    src="testsrc2=size=352x288:rate=25"
    x264="log-level=error"
    gen() { # name, encoder options...
        name=$1
        shift
        ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i "$src" -frames:v "$FRAMES" "$@" "$WORK/$name"
    }
    gen progressive.m2v -c:v mpeg2video -g 6 -bf 2 -q:v 4
    gen interlaced.m2v -s 320x240 -c:v mpeg2video -flags +ildct+ilme -top 1 -alternate_scan 1 -g 5 -bf 1 -q:v 6
    gen b.m4v -s 320x240 -c:v mpeg4 -bf 2 -g 8 -q:v 4 -f m4v
    gen qpel.m4v -s 320x240 -c:v mpeg4 -bf 1 -g 6 -q:v 5 -flags +qpel -mpeg_quant 1 -f m4v
    gen main.h264 -s 320x240 -c:v libx264 -profile:v main -bf 2 -g 8 -x264-params "$x264"
    gen high.h264 -s 320x240 -c:v libx264 -profile:v high -bf 2 -g 8 \
        -x264-params "$x264:cabac=0:slices=4:8x8dct=1:cqm=jvt"
    gen mbaff.h264 -s 320x256 -c:v libx264 -profile:v high -flags +ildct -bf 2 -g 8 -x264-params "$x264:tff=1"
    gen main.hevc -s 320x240 -c:v libx265 -x265-params log-level=error:bframes=2
    clips="progressive.m2v interlaced.m2v b.m4v qpel.m4v main.h264 high.h264 mbaff.h264 main.hevc"
    # Xvid's packed bitstream in AVI: a P-VOP and the B-VOP after it in one
    # packet, the B-VOP decoded with the next (placeholder) packet.
    if ffmpeg -hide_banner -encoders 2>/dev/null | grep -q ' libxvid '; then
        gen packed.avi -s 320x240 -c:v libxvid -bf 2 -g 8
        clips="$clips packed.avi"
    fi
    failed=0
    for c in $clips; do
        ffmpeg -nostdin -hide_banner -loglevel error -i "$WORK/$c" -pix_fmt yuv420p -f framemd5 - \
            >"$WORK/$c.soft" 2>&1
        set +e
        VOG_OPTION_FILE="$WORK/reg_option.conf" QV_EMU_SUBMISSION_COUNTS="$WORK/$c.counts" \
            scripts/main-job.sh --build-dir "$BUILD" --no-setup \
            ffmpeg -nostdin -hide_banner -loglevel error -hwaccel vdpau -i "$WORK/$c" -pix_fmt yuv420p \
            -f framemd5 - >"$WORK/$c.hard" 2>"$WORK/$c.log"
        rc=$?
        set -e
        # ffmpeg falls back to software decoding when the hardware path
        # fails to start: the codec engine must have run a job per frame.
        jobs=$(awk '$1 == "engine" && $2 == 1 { print $3 }' "$WORK/$c.counts" 2>/dev/null)
        grep -v '^#' "$WORK/$c.soft" >"$WORK/$c.want"
        grep -v '^#' "$WORK/$c.hard" | grep -E '^ *[0-9]+,' >"$WORK/$c.got" || true
        frames=$(wc -l <"$WORK/$c.want")
        # The encoder of the packed clip keeps its last two frames back: its
        # count is software decoding's, of an I-, a packed P- and a B-VOP at least.
        want=$FRAMES
        [ "$c" = packed.avi ] && [ "$frames" -ge 3 ] && want=$frames
        first=$(awk -F, 'NR == FNR { want[FNR] = $NF; n = FNR; next }
            { got = FNR; if (!bad && $NF != want[FNR]) bad = FNR }
            END { if (bad) print bad; else if (got < n) print got + 1 }' "$WORK/$c.want" "$WORK/$c.got")
        # The engine model names every job it did not decode.
        undecoded=$(grep -c 'not decoded' "$WORK/$c.log" || true)
        if [ "$rc" -ne 0 ] || [ "$frames" -ne "$want" ] || [ -n "$first" ] || [ "$undecoded" -ne 0 ] ||
            [ "${jobs:-0}" -lt "$frames" ]; then
            echo "decode-job: $c: exit $rc, $frames frames, first differing frame ${first:-none}," \
                "$undecoded jobs not decoded, ${jobs:-no} codec jobs"
            tail -n 20 "$WORK/$c.log"
            failed=1
            break
        fi
        echo "decode-job: $c: $frames frames as software decoding ($jobs codec jobs)"
    done
    [ "$failed" -eq 0 ] || { echo "decode-job: framemd5 failed"; exit 1; }
    echo "decode-job: framemd5 ok"
    exit 0
fi

clips=""
ffmpeg -hide_banner -loglevel error -f lavfi -i "testsrc=size=352x288:rate=25" -frames:v "$FRAMES" \
    -c:v mpeg2video -g 6 -bf 2 "$WORK/clip.m2v"
clips="m2v"
if ffmpeg -hide_banner -encoders 2>/dev/null | grep -q ' libx264 '; then
    ffmpeg -hide_banner -loglevel error -f lavfi -i "testsrc=size=320x240:rate=25" -frames:v "$FRAMES" \
        -c:v libx264 -pix_fmt yuv420p -g 6 "$WORK/clip.h264"
    clips="$clips h264"
fi
if ffmpeg -hide_banner -encoders 2>/dev/null | grep -q ' libx265 '; then
    ffmpeg -hide_banner -loglevel error -f lavfi -i "testsrc=size=320x240:rate=25" -frames:v "$FRAMES" \
        -c:v libx265 -pix_fmt yuv420p -x265-params log-level=error "$WORK/clip.hevc"
    clips="$clips hevc"
fi

failed=0
for c in $clips; do
    log="$WORK/$c.log"
    counts="$WORK/$c.counts"
    set +e
    VOG_OPTION_FILE="$WORK/reg_option.conf" QV_EMU_SUBMISSION_COUNTS="$counts" \
        scripts/main-job.sh --build-dir "$BUILD" --no-setup \
        ffmpeg -hide_banner -nostdin -loglevel verbose -hwaccel vdpau -hwaccel_output_format vdpau \
        -i "$WORK/clip.$c" -f null - >"$log" 2>&1
    rc=$?
    set -e
    frames=$(grep -o 'frame= *[0-9]*' "$log" | tail -n1 | grep -o '[0-9]*$')
    jobs=$(awk '$1 == "engine" && $2 == 1 { print $3 }' "$counts" 2>/dev/null)
    errors=$(grep -ciE 'error|failed' "$log" || true)
    echo "decode-job: $c: exit $rc, frames ${frames:-?}, codec jobs ${jobs:-?}, error lines $errors"
    if [ "$rc" -ne 0 ] || [ "${frames:-0}" -ne "$FRAMES" ] || [ "${jobs:-0}" -ne "$FRAMES" ] ||
        [ "$errors" -ne 0 ]; then
        failed=1
        tail -n 40 "$log"
    fi
done
[ "$failed" -eq 0 ] || { echo "decode-job: failed"; exit 1; }
echo "decode-job: ok"

#!/bin/sh
# The main job: the real libvdpau loads libvdpau_qv for VDPAU_DRIVER=qv and
# the unmodified vdpauinfo prints its tables, on the emulated kernel driver,
# under Xvfb with the GLX stand-in proxy in front.
#
#   scripts/main-job.sh [--build-dir DIR] [--no-setup] [--keep DIR] [job [args] | command [args...]]
#
# Set-up (skipped with --no-setup): the dependency script, then a Release
# build of the driver library, the emulated kernel driver and the proxy into
# DIR (default build-main). Then Xvfb starts on a free display (abstract
# socket only), the proxy in front of it on the next free display, and the
# job or command (default: vdpauinfo) runs with DISPLAY on the proxy, the
# emulated kernel driver preloaded, VDPAU_DRIVER=qv and VDPAU_DRIVER_PATH on
# the build's lib folder. Everything started is stopped by process id; the
# exit status is the job's or the command's.
#
# Jobs (one function job_<name> each, below; a new job is a new function):
#   play [SECONDS [SOURCE [VO]]]
#       makes a SECONDS-long (default 5) 640x360 clip at 30 frames a second
#       from ffmpeg's lavfi source SOURCE (default testsrc), H.264 in
#       Matroska (with the encoder options in PLAY_ENCODE, for instance
#       "-flags +ildct+ilme" for an interlaced clip), in the job's temporary
#       folder, and plays it with MPlayer: software decoding (libavcodec),
#       VDPAU output (-vo VO, default vdpau; vdpau:deint=2 deinterlaces), the window
#       at the screen's top left (PLAY_VC picks MPlayer's decoder instead,
#       for instance ffh264vdpau: decoding through VDPAU on the emulated
#       codec engine, which needs the placeholder microcode image of the
#       decode job in an option file named by VOG_OPTION_FILE). After the
#       30th frame the stand-in has drawn, the window is captured from Xvfb
#       with ffmpeg's x11grab ("screen.png", and "screen.rgb": 640x360
#       bytes R G B).
#   mpv [SECONDS [SOURCE [HWDEC]]] | mpv MPV-ARGUMENTS...
#       the first form makes a SECONDS-long (default 3) 640x360 clip at 30
#       frames a second of a still lavfi SOURCE (default smptebars), H.264
#       in Matroska, with ffmpeg's own software decode and RGB conversion of
#       its first frame ("reference.rgb"), and plays it with mpv: decoding
#       --hwdec=HWDEC (default no: software; vdpau decodes on the emulated
#       codec engine, with a placeholder microcode image as the decode job
#       gives it), VDPAU output (--vo=vdpau), the window at the screen's
#       top left, kept open at the end. After the 30th frame drawn the
#       window is captured from Xvfb ("screen.png", "screen.rgb") and mpv's
#       own screenshot of the window is taken through its input IPC socket
#       (screenshot-to-file, "mpv-shot.png", read back by mpv from the
#       output surface), then mpv is told to quit. With
#       MAIN_JOB_MPV_MARK_DEVICE=1 (mpv 0.35 only) mpv runs under gdb, which
#       gives the VO's VDPAU device the image format mpv 0.35 leaves unset,
#       so that --hwdec=vdpau finds the device (scripts/mpv-mark-vdpau-device.gdb;
#       gdb's output is kept as "gdb.log"). The second form runs mpv
#       with the arguments as given, for instance
#           scripts/main-job.sh mpv --vo=vdpau --hwdec=no CLIP
#   rawvideo [SOURCE]
#       makes a 10-frame 320x240 MPEG-2 clip from SOURCE (default testsrc)
#       and, with a placeholder microcode image (the emulated engine runs
#       none), decodes it with ffmpeg's default VDPAU hardware acceleration
#       (-hwaccel vdpau, no output format: ffmpeg downloads every frame with
#       VdpVideoSurfaceGetBitsYCbCr) into raw video on standard output,
#       kept as "out.yuv"; ffmpeg's messages go to "ffmpeg.log".
# --keep DIR (relative to the caller's folder) copies, at the end, the
# stand-in's record ("glx-requests": one line per vendor request and per
# drawn or dropped frame) and a job's captures into DIR.
#
# In a sanitized build the sanitizer runtime goes first in LD_PRELOAD. Leak
# checking is switched off for vdpauinfo and the player, foreign clients that
# never close their display or destroy their device (the driver's own
# teardown is checked by the project's tests); other commands keep the
# caller's ASAN_OPTIONS.
set -e
CALLER=$(pwd)
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=build-main
SETUP=1
KEEP=""
while [ $# -gt 0 ]; do
    case "$1" in
    --build-dir) BUILD=$2; shift 2 ;;
    --no-setup) SETUP=0; shift ;;
    --keep) KEEP=$2; shift 2 ;;
    --) shift; break ;;
    *) break ;;
    esac
done
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
case "$KEEP" in "" | /*) ;; *) KEEP="$CALLER/$KEEP" ;; esac

if [ "$SETUP" = 1 ]; then
    scripts/install-deps.sh
    cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=OFF >/dev/null
    cmake --build "$BUILD" -j"$(nproc)" --target vdpau_qv qv_kmd_emul qv_glx_proxy
fi

LIB="$BUILD/lib"
PROXY="$BUILD/bin/qv_glx_proxy"
for f in "$LIB/libvdpau_qv.so.1" "$LIB/libqv_kmd_emul.so" "$PROXY"; do
    [ -e "$f" ] || { echo "main-job: $f is missing (build first)" >&2; exit 2; }
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/qv-main-job.XXXXXX")
chmod 700 "$WORK"
XVFB_PID=""
PROXY_PID=""
JOB_PIDS=""
# Stops a child and reaps it: TERM, and KILL when it is still there after
# 5 s (an X server that takes its TERM while it starts up or shuts down can
# stay in its event loop, and the wait would never end).
stop_child() {
    kill "$1" 2>/dev/null || { wait "$1" 2>/dev/null; return 0; }
    ( sleep 5; kill -KILL "$1" ) >/dev/null 2>&1 &
    watchdog=$!
    wait "$1" 2>/dev/null
    kill "$watchdog" 2>/dev/null
    wait "$watchdog" 2>/dev/null
    return 0
}
cleanup() {
    for pid in $JOB_PIDS; do stop_child "$pid"; done
    if [ -n "$KEEP" ] && mkdir -p "$KEEP"; then
        for f in glx-requests screen.png screen.rgb reference.rgb mpv-shot.png out.yuv \
            ffmpeg.log mpv.log gdb.log; do
            [ -e "$WORK/$f" ] && cp "$WORK/$f" "$KEEP/"
        done
    fi
    [ -n "$PROXY_PID" ] && stop_child "$PROXY_PID"
    [ -n "$XVFB_PID" ] && stop_child "$XVFB_PID"
    rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

# Waits (up to 60 s: a loaded machine starts Xvfb slowly) until a file holds
# a line.
wait_line() {
    i=0
    while [ ! -s "$1" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done
    [ -s "$1" ]
}

NOLOCK=""
[ "$(id -u)" -eq 0 ] && NOLOCK="-nolock"
# An explicit display number drawn at random (several jobs may start servers
# at once; scanning from :0 upward makes them meet); a taken number makes
# Xvfb exit without answering, and another is tried.
XDISPLAY=""
tries=0
while [ -z "$XDISPLAY" ] && [ $tries -lt 20 ]; do
    tries=$((tries + 1))
    number=$(( (($$ * 7919) + tries * 104729 + $(date +%N | sed 's/^0*//;s/^$/0/') ) % 3800 + 200 ))
    : >"$WORK/xdisplay"
    Xvfb ":$number" -displayfd 3 -nolisten tcp -nolisten unix $NOLOCK -screen 0 1920x1080x24 \
        3>"$WORK/xdisplay" 2>"$WORK/xvfb.log" &
    XVFB_PID=$!
    i=0
    while [ ! -s "$WORK/xdisplay" ] && kill -0 "$XVFB_PID" 2>/dev/null && [ $i -lt 600 ]; do
        sleep 0.1; i=$((i + 1))
    done
    if [ -s "$WORK/xdisplay" ]; then
        XDISPLAY=$(head -n1 "$WORK/xdisplay")
    else
        stop_child "$XVFB_PID"; XVFB_PID=""
    fi
done
[ -n "$XDISPLAY" ] || { echo "main-job: Xvfb did not start" >&2; cat "$WORK/xvfb.log" >&2; exit 2; }

mkdir -m 700 "$WORK/drawables"
QV_EMU_DRAWABLE_DIR="$WORK/drawables"
export QV_EMU_DRAWABLE_DIR
"$PROXY" --server "$XDISPLAY" --display-fd 4 --record "$WORK/glx-requests" 4>"$WORK/pdisplay" &
PROXY_PID=$!
wait_line "$WORK/pdisplay" || { echo "main-job: the GLX stand-in did not start" >&2; exit 2; }
PDISPLAY=$(head -n1 "$WORK/pdisplay")

PRELOAD="$LIB/libqv_kmd_emul.so"
if grep -q '^QV_SANITIZE:BOOL=ON' "$BUILD/CMakeCache.txt" 2>/dev/null; then
    ASAN_RT=$(g++ -print-file-name=libasan.so)
    PRELOAD="$ASAN_RT:$PRELOAD"
fi
# The set-up's environment; the driver's preload goes only to the clients.
DISPLAY=":$PDISPLAY"
VDPAU_DRIVER=qv
VDPAU_DRIVER_PATH="$LIB"
QV_GLX_PROXY_RECORD="$WORK/glx-requests"
export DISPLAY VDPAU_DRIVER VDPAU_DRIVER_PATH QV_GLX_PROXY_RECORD
client() {
    env LD_PRELOAD="$PRELOAD" "$@"
}
# Leak checking off for a foreign client (see above).
foreign_client() {
    env LD_PRELOAD="$PRELOAD" ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" "$@"
}

# Frames the stand-in has drawn so far.
frames_drawn() {
    n=$(grep -c '^frame .* drawn=' "$WORK/glx-requests" 2>/dev/null)
    echo "${n:-0}"
}

job_vdpauinfo() {
    foreign_client vdpauinfo "$@"
}

job_play() {
    seconds=${1:-5}
    source=${2:-testsrc}
    vo=${3:-vdpau}
    # The source's own options, if any, come first.
    case "$source" in *=*) sep=: ;; *) sep== ;; esac
    ffmpeg -v error -nostdin -f lavfi -i "$source${sep}size=640x360:rate=30:duration=$seconds" \
        -c:v libx264 -pix_fmt yuv420p $PLAY_ENCODE "$WORK/clip.mkv" ||
        { echo "main-job: ffmpeg could not make the clip" >&2; return 2; }
    foreign_client mplayer -really-quiet -nolirc -nojoystick -noconfig all -vo "$vo" -vc "${PLAY_VC:-ffh264,}" \
        -ao null -nosound -geometry 0:0 -osdlevel 0 "$WORK/clip.mkv" </dev/null &
    player=$!
    JOB_PIDS="$player"
    # The capture: once 30 frames are drawn (or the player is gone).
    i=0
    while [ "$(frames_drawn)" -lt 30 ] && kill -0 "$player" 2>/dev/null && [ $i -lt 1200 ]; do
        sleep 0.1; i=$((i + 1))
    done
    if [ "$(frames_drawn)" -ge 30 ]; then
        ffmpeg -v error -nostdin -f x11grab -video_size 640x360 -i ":$XDISPLAY+0,0" \
            -frames:v 1 "$WORK/screen.png" -frames:v 1 -f rawvideo -pix_fmt rgb24 "$WORK/screen.rgb" ||
            echo "main-job: the window could not be captured" >&2
    fi
    wait "$player"
    rc=$?
    JOB_PIDS=""
    drawn=$(frames_drawn)
    echo "main-job: the player exited $rc; the stand-in drew $drawn frames"
    # The player's own status says nothing of the VDPAU output.
    [ "$rc" -eq 0 ] && [ "$drawn" -eq 0 ] && rc=1
    return $rc
}

# Sends one JSON command line to mpv's input IPC socket.
mpv_command() {
    python3 - "$WORK/mpv.sock" "$1" <<'PY'
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.settimeout(20)
s.connect(sys.argv[1])
s.sendall((sys.argv[2] + "\n").encode())
reply = b""
while b"\n" not in reply:
    part = s.recv(4096)
    if not part:
        break
    reply += part
print(reply.decode(errors="replace").strip())
PY
}

job_mpv() {
    case "${1:-}" in
    "" | [0-9]*) ;;
    *)
        foreign_client mpv "$@"
        return $?
        ;;
    esac
    seconds=${1:-3}
    source=${2:-smptebars}
    hwdec=${3:-no}
    case "$source" in *=*) sep=: ;; *) sep== ;; esac
    ffmpeg -v error -nostdin -f lavfi -i "$source${sep}size=640x360:rate=30:duration=$seconds" \
        -c:v libx264 -pix_fmt yuv420p "$WORK/clip.mkv" ||
        { echo "main-job: ffmpeg could not make the clip" >&2; return 2; }
    ffmpeg -v error -nostdin -i "$WORK/clip.mkv" -frames:v 1 -f rawvideo -pix_fmt rgb24 \
        "$WORK/reference.rgb" ||
        { echo "main-job: ffmpeg could not convert the clip" >&2; return 2; }
    printf 'QVCP placeholder microcode image\n' >"$WORK/qv_vcp.bin"
    printf 'VOGSZ_VCP_MicrocodeFile,REG_SZ,%s\n' "$WORK/qv_vcp.bin" >"$WORK/reg_option.conf"
    set -- mpv --no-config --vo=vdpau --hwdec="$hwdec" --no-audio --geometry=0:0 \
        --keep-open=yes --osd-level=0 --no-osc --input-terminal=no --terminal=no \
        --input-ipc-server="$WORK/mpv.sock" --log-file="$WORK/mpv.log" "$WORK/clip.mkv"
    if [ "${MAIN_JOB_MPV_MARK_DEVICE:-0}" = 1 ]; then
        # mpv 0.35 under gdb, which gives the VO's device its image format
        # (scripts/mpv-mark-vdpau-device.gdb); gdb runs without the
        # driver's preload, mpv with it.
        case "$(mpv --version | head -n1)" in
        "mpv 0.35."*) ;;
        *) echo "main-job: MAIN_JOB_MPV_MARK_DEVICE is for mpv 0.35 only" >&2; return 2 ;;
        esac
        VOG_OPTION_FILE="$WORK/reg_option.conf" \
            ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
            gdb -q -batch -nx -ex "set startup-with-shell off" \
            -ex "set environment LD_PRELOAD=$PRELOAD" \
            -x "$ROOT/scripts/mpv-mark-vdpau-device.gdb" --args "$@" \
            </dev/null >"$WORK/gdb.log" 2>&1 &
    else
        VOG_OPTION_FILE="$WORK/reg_option.conf" foreign_client "$@" </dev/null >/dev/null 2>&1 &
    fi
    player=$!
    JOB_PIDS="$player"
    i=0
    while [ "$(frames_drawn)" -lt 30 ] && kill -0 "$player" 2>/dev/null && [ $i -lt 1200 ]; do
        sleep 0.1; i=$((i + 1))
    done
    rc=0
    if [ "$(frames_drawn)" -ge 30 ]; then
        ffmpeg -v error -nostdin -f x11grab -video_size 640x360 -i ":$XDISPLAY+0,0" \
            -frames:v 1 "$WORK/screen.png" -frames:v 1 -f rawvideo -pix_fmt rgb24 "$WORK/screen.rgb" ||
            echo "main-job: the window could not be captured" >&2
        mpv_command '{"command": ["screenshot-to-file", "'"$WORK"'/mpv-shot.png", "window"]}' ||
            echo "main-job: mpv took no screenshot" >&2
        mpv_command '{"command": ["quit"]}' >/dev/null 2>&1
    else
        echo "main-job: mpv drew $(frames_drawn) frames" >&2
        rc=1
    fi
    wait "$player"
    prc=$?
    JOB_PIDS=""
    echo "main-job: mpv exited $prc; the stand-in drew $(frames_drawn) frames"
    [ "$prc" -ne 0 ] && rc=$prc
    return $rc
}

job_rawvideo() {
    source=${1:-testsrc}
    case "$source" in *=*) sep=: ;; *) sep== ;; esac
    ffmpeg -v error -nostdin -f lavfi -i "$source${sep}size=320x240:rate=25" -frames:v 10 \
        -c:v mpeg2video "$WORK/clip.m2v" ||
        { echo "main-job: ffmpeg could not make the clip" >&2; return 2; }
    # A placeholder microcode image (as the decode job gives it) lets the
    # driver offer its decoders.
    printf 'QVCP placeholder microcode image\n' >"$WORK/qv_vcp.bin"
    printf 'VOGSZ_VCP_MicrocodeFile,REG_SZ,%s\n' "$WORK/qv_vcp.bin" >"$WORK/reg_option.conf"
    VOG_OPTION_FILE="$WORK/reg_option.conf" foreign_client ffmpeg -nostdin -hide_banner \
        -loglevel verbose -hwaccel vdpau -i "$WORK/clip.m2v" -f rawvideo - \
        </dev/null >"$WORK/out.yuv" 2>"$WORK/ffmpeg.log"
    rc=$?
    echo "main-job: ffmpeg exited $rc; $(wc -c <"$WORK/out.yuv") bytes of raw video"
    return $rc
}

[ $# -eq 0 ] && set -- vdpauinfo
set +e
# A job by its name, or any command.
if type "job_$1" 2>/dev/null | grep -q function; then
    job=$1
    shift
    "job_$job" "$@"
else
    client "$@"
fi
RC=$?
exit $RC

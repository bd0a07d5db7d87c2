#!/bin/sh
# The driver's own work per mixed and presented 1080p frame, in instructions:
# runs vog_frame_bench's counted mode (BM_MixAndPresent1080pCounted) under
# callgrind and prints the instructions per frame of the counted frames
# alone: in all, in the emulated kernel driver (everything under its
# interposed ioctl entry) and the driver's own (the rest: the driver's code
# with libc, libX11 and libxcb for it), then the driver's functions with the
# most instructions of their own. Instruction counts do not move with the
# machine's load or the system calls' cost, so two runs of the same code
# agree to a few instructions a frame.
#   scripts/frame-instructions.sh [--build-dir DIR] [--frames N] [--top K]
#                                 [--keep DIR]
# DIR is a benchmark tree (default build-bench, configured as the README's
# benchmark paragraph says; its vog_frame_bench is built when missing or
# stale). --frames: counted frames (default 200, after 30 unmeasured ones);
# --top: functions listed (default 15); --keep: callgrind's files go to DIR
# instead of a temporary folder that is removed.
set -e
cd "$(dirname "$0")/.."
BUILD=build-bench
FRAMES=200
TOP=15
KEEP=
while [ $# -gt 0 ]; do
    case "$1" in
    --build-dir) BUILD=$2; shift 2 ;;
    --frames) FRAMES=$2; shift 2 ;;
    --top) TOP=$2; shift 2 ;;
    --keep) KEEP=$2; shift 2 ;;
    *) echo "usage: $0 [--build-dir DIR] [--frames N] [--top K] [--keep DIR]" >&2; exit 2 ;;
    esac
done
if ! command -v valgrind >/dev/null; then
    echo "frame-instructions: valgrind is not installed" >&2
    exit 1
fi
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
    echo "frame-instructions: $BUILD is not a configured tree; configure it with" >&2
    echo "  cmake -S . -B $BUILD -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_BUILD_BENCHMARKS=ON -DQV_BUILD_TESTS=OFF" >&2
    exit 1
fi
if ! log=$(cmake --build "$BUILD" -j"${QV_JOBS:-3}" --target vog_frame_bench 2>&1); then
    printf '%s\n' "$log" >&2
    echo "frame-instructions: vog_frame_bench did not build in $BUILD" >&2
    exit 1
fi
BENCH=$BUILD/benchmarks/vog_frame_bench

if [ -n "$KEEP" ]; then
    mkdir -p "$KEEP"
    OUT=$KEEP
else
    OUT=$(mktemp -d /tmp/qv_frame_instructions_XXXXXX)
    trap 'rm -rf "$OUT"' EXIT
fi
rm -f "$OUT"/callgrind.out*
# Each function's record carries its callers (up to 60 deep), so that the
# work under the ioctl entry is told apart from the driver's own also in the
# libc functions both call. The profile is dumped at the two marks around the
# counted frames: part 2 holds them alone.
QV_FRAME_BENCH_FRAMES=$FRAMES valgrind --tool=callgrind --separate-callers=60 \
    --callgrind-out-file="$OUT/callgrind.out" \
    '--dump-before=*CountedFramesBegin*' '--dump-before=*CountedFramesEnd*' \
    "$BENCH" --benchmark_filter=BM_MixAndPresent1080pCounted >"$OUT/bench.log" 2>&1 || {
    echo "frame-instructions: the benchmark failed; its output:" >&2
    cat "$OUT/bench.log" >&2
    exit 1
}
if [ ! -f "$OUT/callgrind.out.2" ] || grep -q "error_message" "$OUT/bench.log"; then
    echo "frame-instructions: no profile of the counted frames; the benchmark said:" >&2
    cat "$OUT/bench.log" >&2
    exit 1
fi

python3 - "$OUT/callgrind.out.2" "$FRAMES" "$TOP" <<'EOF'
import sys

path, frames, top = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
names = {}    # compressed "(id)" -> name, per kind
def name_of(kind, text):
    text = text.strip()
    if text.startswith("("):
        close = text.index(")")
        key = text[:close + 1]
        rest = text[close + 1:].strip()
        if rest:
            names[(kind, key)] = rest
        return names.get((kind, key), key)
    return text

own = {}          # (function, object) -> exclusive instructions
stand_in = 0
total = 0
deepest = 0
fn = None
obj = ""
summary = None
stand_in_context = False
skip_next = False  # the cost line after calls= is the call's inclusive cost
with open(path) as f:
    for line in f:
        if line.startswith("summary:"):
            summary = int(line.split()[1])
        elif line.startswith("ob="):
            obj = name_of("ob", line[3:])
        elif line.startswith("fn="):
            fn = name_of("fn", line[3:])
            chain = fn.split("'")
            deepest = max(deepest, len(chain))
            stand_in_context = "ioctl" in chain
        elif line.startswith(("cob=", "cfn=", "cfi=", "cfl=")):
            # Names defined here are used later by fn= lines.
            kind = {"cob": "ob", "cfn": "fn", "cfi": "fl", "cfl": "fl"}[line[:3]]
            name_of(kind, line[4:])
        elif line.startswith(("fl=", "fi=", "fe=")):
            name_of("fl", line[3:])
        elif line.startswith("calls="):
            skip_next = True
        elif line[:1].isdigit() or line[:1] in "+-*":
            if skip_next:
                skip_next = False
                continue
            parts = line.split()
            cost = int(parts[1]) if len(parts) > 1 else 0
            total += cost
            if stand_in_context:
                stand_in += cost
            else:
                key = (fn.split("'")[0], obj.rsplit("/", 1)[-1])
                own[key] = own.get(key, 0) + cost

if summary is not None and summary != total:
    print(f"frame-instructions: the profile's lines add up to {total}, its summary says "
          f"{summary}", file=sys.stderr)
    sys.exit(1)
driver = total - stand_in
per = lambda n: n / frames
print(f"frames counted: {frames}")
print(f"instructions per frame: {per(total):,.0f} in all, "
      f"{per(stand_in):,.0f} in the emulated kernel driver (its ioctl entry), "
      f"{per(driver):,.0f} the driver's own")
print(f"the driver's functions by their own instructions per frame (top {top}):")
for (name, lib), n in sorted(own.items(), key=lambda kv: -kv[1])[:top]:
    print(f"  {per(n):9,.0f}  {name}  [{lib}]")
if deepest >= 60:
    print("note: some call chains reached the 60 callers kept; work under the ioctl "
          "entry deeper than that counts as the driver's")
EOF

#!/bin/sh
# Builds the libFuzzer targets of fuzz/ with clang into their own tree
# (build-fuzz/) and runs each for a fixed budget: QV_FUZZ_RUNS inputs
# (default 30000) after its seeds, which are fuzz/seeds/<target>/, the kept
# regressions and, for the shader targets, the shader corpus beside the
# checkout (../shared/corpus, or QV_CORPUS_DIR). A target that crashes fails
# the run; its input is copied to fuzz/regressions/<target>/, where the
# replay test of the normal builds picks it up. CI runs this after the test
# command.
#   scripts/fuzz.sh [target...]     (default: every fuzz/*_fuzz.cpp)
set -e
cd "$(dirname "$0")/.."
scripts/install-deps.sh
BUILD=${QV_FUZZ_BUILD_DIR:-build-fuzz}
RUNS=${QV_FUZZ_RUNS:-30000}
CORPUS=${QV_CORPUS_DIR:-../shared/corpus}
JOBS=${QV_JOBS:-$(nproc)}

if [ -n "$CMAKE_GENERATOR" ] && [ -f "$BUILD/CMakeCache.txt" ] &&
    ! grep -qx "CMAKE_GENERATOR:INTERNAL=$CMAKE_GENERATOR" "$BUILD/CMakeCache.txt"; then
    rm -rf "$BUILD"
fi
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQV_FUZZ=ON -DQV_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j"$JOBS"

targets="$*"
if [ -z "$targets" ]; then
    for src in fuzz/*_fuzz.cpp; do
        targets="$targets $(basename "$src" .cpp)"
    done
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=""
for t in $targets; do
    seeds=""
    for d in "fuzz/seeds/$t" "fuzz/regressions/$t"; do
        [ -d "$d" ] && seeds="$seeds $d"
    done
    case "$t" in
    shader_*)
        for d in "$CORPUS/d3d9" "$CORPUS/dxbc"; do
            if [ ! -d "$d" ]; then
                echo "fuzz: no shader corpus at $d" >&2
                exit 1
            fi
            seeds="$seeds $d"
        done
        ;;
    esac
    # New inputs go to a scratch folder first; the seeds stay as they are.
    mkdir -p "$work/$t/new" "$work/$t/crash"
    echo "== fuzzing $t for $RUNS runs"
    # shellcheck disable=SC2086
    if "$BUILD/fuzz/$t" -runs="$RUNS" -seed=1 -timeout=25 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$work/$t/crash/" \
        "$work/$t/new" $seeds >"$work/$t/log" 2>&1; then
        grep -E "^(stat::number_of_executed_units|Done)" "$work/$t/log" || true
    else
        tail -n 60 "$work/$t/log"
        mkdir -p "fuzz/regressions/$t"
        for a in "$work/$t/crash"/*; do
            [ -f "$a" ] || continue
            cp "$a" "fuzz/regressions/$t/"
            echo "fuzz: $t failed on an input kept as fuzz/regressions/$t/$(basename "$a")"
        done
        failed="$failed $t"
    fi
done
if [ -n "$failed" ]; then
    echo "fuzz: failed:$failed"
    exit 1
fi
echo "fuzz: every target ran $RUNS inputs without a failure"

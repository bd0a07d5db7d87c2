#!/bin/sh
# The test command: installs what is missing, then builds and runs every test
# in two trees that share nothing but the source:
#   build-test  Debug, AddressSanitizer and UBSan;
#   build-opt   RelWithDebInfo, no sanitizers, warnings as errors, the test
#               programs' stack variables filled with a pattern (so a record
#               read before anything wrote it shows the same way every run).
# Both run their tests in random order. CMAKE_GENERATOR and the compiler
# launcher variables (ccache) are honoured when set.
set -e
cd "$(dirname "$0")/.."
scripts/install-deps.sh
JOBS=${QV_JOBS:-$(nproc)}

# Configures a tree anew when it was made with another generator than the
# one asked for now, then builds it.
build() {
    dir=$1
    shift
    if [ -n "$CMAKE_GENERATOR" ] && [ -f "$dir/CMakeCache.txt" ] &&
        ! grep -qx "CMAKE_GENERATOR:INTERNAL=$CMAKE_GENERATOR" "$dir/CMakeCache.txt"; then
        rm -rf "$dir"
    fi
    cmake -S . -B "$dir" -DQV_BUILD_TESTS=ON "$@" >/dev/null
    cmake --build "$dir" -j"$JOBS"
}

run() {
    echo "== tests of $1"
    ctest --test-dir "$1" -j"$JOBS" --schedule-random --output-on-failure --timeout 600
}

DEBUG=${QV_TEST_BUILD_DIR:-build-test}
OPT=${QV_OPT_BUILD_DIR:-build-opt}
build "$DEBUG" -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON -DQV_WERROR=OFF -DQV_TEST_PATTERN_INIT=OFF
build "$OPT" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_SANITIZE=OFF -DQV_WERROR=ON \
    -DQV_TEST_PATTERN_INIT=ON

ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
run "$DEBUG"
run "$OPT"

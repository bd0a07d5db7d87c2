#!/bin/sh
# Installs what is missing, builds with AddressSanitizer and UBSan, runs every test.
set -e
cd "$(dirname "$0")/.."
scripts/install-deps.sh
BUILD=${QV_TEST_BUILD_DIR:-build-test}
JOBS=$(nproc)
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON -DQV_BUILD_TESTS=ON >/dev/null
cmake --build "$BUILD" -j"$JOBS"
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
ctest --test-dir "$BUILD" -j"$JOBS" --output-on-failure --timeout 600

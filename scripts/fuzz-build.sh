#!/bin/sh
# Builds the libFuzzer targets with clang in build-fuzz/ (not part of CI).
set -e
cd "$(dirname "$0")/.."
scripts/install-deps.sh
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQV_FUZZ=ON -DQV_BUILD_TESTS=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)"

#!/bin/sh
# Builds the Debian packages from a clean tree, as distributions build
# (RelWithDebInfo, prefix /usr; the binaries are stripped into the packages),
# and prints their paths:
#   libvdpau-qv1_<version>_<arch>.deb   the driver, into the VDPAU loader's
#                                       folder, and its README
#   qv-emulation_<version>_<arch>.deb   the emulated kernel driver, the GLX
#                                       stand-in proxy and the card probe
#
#   scripts/package.sh [BUILD_DIR]      (default build-package)
#
# BUILD_DIR is made anew (an existing one must be a CMake build tree).
# CMAKE_GENERATOR, the compiler-launcher variables (ccache) and QV_JOBS are
# honoured.
set -e
cd "$(dirname "$0")/.."
scripts/install-deps.sh
BUILD=${1:-build-package}
JOBS=${QV_JOBS:-$(nproc)}
if [ -e "$BUILD" ]; then
    [ -f "$BUILD/CMakeCache.txt" ] ||
        { echo "package: $BUILD exists and is not a build tree; not removing it" >&2; exit 2; }
    rm -rf "$BUILD"
fi
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCHMARKS=OFF -DQV_SANITIZE=OFF >/dev/null
cmake --build "$BUILD" -j"$JOBS"
(cd "$BUILD" && cpack -G DEB >cpack.log 2>&1) || { cat "$BUILD/cpack.log" >&2; exit 1; }
BUILD=$(cd "$BUILD" && pwd)
for name in libvdpau-qv1 qv-emulation; do
    set -- "$BUILD/${name}"_*.deb
    [ -f "$1" ] || { echo "package: no $name package" >&2; exit 1; }
    echo "$1"
done

#!/usr/bin/env bash
# Configures and builds (binaries in the build folder's bin/):
#
#   bash scripts/build.sh [TARGET...]   everything, or the targets named, into build/
#                                       (LUMOTALK_BUILD_DIR): the programs, the tests and the
#                                       benchmarks, RelWithDebInfo (packages: deps.sh tests)
#   bash scripts/build.sh --demo        lumotalk and skypesim only, into build-demo/: what the
#                                       demo runs, built quickly (packages: deps.sh build)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${LUMOTALK_JOBS:-$(nproc)}"
if [ "${1:-}" = --demo ]; then
    # A unity build without debug information, optimised lightly: the parsing of Qt's headers,
    # most of a build, is done once per batch of sources instead of once per source.
    cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" \
        -DCMAKE_UNITY_BUILD=ON -DLUMOTALK_TESTS=OFF -DLUMOTALK_BENCH=OFF >/dev/null
    exec cmake --build build-demo -j"$jobs" --target lumotalk skypesim
fi
build="${LUMOTALK_BUILD_DIR:-build}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMOTALK_TESTS=ON -DLUMOTALK_BENCH=ON >/dev/null
targets=()
(($#)) && targets=(--target "$@")
cmake --build "$build" -j"$jobs" "${targets[@]}"

#!/usr/bin/env bash
# Configures and builds into build/ (LUMOTALK_BUILD_DIR; binaries in its bin/):
#
#   bash scripts/build.sh                      everything: the programs, the tests, the benchmarks
#   bash scripts/build.sh lumotalk skypesim    only these targets (what the demo runs), in the
#                                              build folder as it is configured; a new one is
#                                              configured without the tests (whose packages it may
#                                              not have) as a Release build: without debug
#                                              information there is a third less to compile. A
#                                              full build turns the folder into RelWithDebInfo.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${LUMOTALK_BUILD_DIR:-build}"
jobs="${LUMOTALK_JOBS:-$(nproc)}"
if (($#)); then
    if [ ! -f "$build/CMakeCache.txt" ]; then
        cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
            -DLUMOTALK_TESTS=OFF -DLUMOTALK_BENCH=OFF >/dev/null
    fi
    cmake --build "$build" -j"$jobs" --target "$@"
else
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DLUMOTALK_TESTS=ON -DLUMOTALK_BENCH=ON >/dev/null
    cmake --build "$build" -j"$jobs"
fi

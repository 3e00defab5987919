#!/usr/bin/env bash
# Configures and builds into build/ (LUMOTALK_BUILD_DIR; binaries in its bin/):
#
#   bash scripts/build.sh                      everything: the programs, the tests, the benchmarks
#   bash scripts/build.sh lumotalk skypesim    only these targets (what the demo runs); a new
#                                              build folder is then configured without the tests,
#                                              whose packages it may not have
set -euo pipefail
cd "$(dirname "$0")/.."
build="${LUMOTALK_BUILD_DIR:-build}"
jobs="${LUMOTALK_JOBS:-$(nproc)}"
if (($#)); then
    if [ ! -f "$build/CMakeCache.txt" ]; then
        cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DLUMOTALK_TESTS=OFF -DLUMOTALK_BENCH=OFF >/dev/null
    fi
    cmake --build "$build" -j"$jobs" --target "$@"
else
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DLUMOTALK_TESTS=ON -DLUMOTALK_BENCH=ON >/dev/null
    cmake --build "$build" -j"$jobs"
fi

#!/usr/bin/env bash
# Runs inside a private session bus: starts a private X display, then ctest and the fuzzers.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/xdisplay.sh
start_xdisplay

status=0
ctest --test-dir build --output-on-failure --timeout 600 || status=1

# Every test again in the sanitizer build: any finding (a leak included) ends the test with an
# error, and so fails the run.
if [ -d build-asan ]; then
    echo "== sanitizer build"
    ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1 \
        UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        ctest --test-dir build-asan --output-on-failure --timeout 900 || status=1
fi

mkdir -p build-fuzz/corpus
for fuzzer in build-fuzz/bin/fuzz_*; do
    [ -x "$fuzzer" ] || continue
    name=$(basename "$fuzzer")
    mkdir -p "build-fuzz/corpus/$name"
    echo "== $name (bounded run)"
    "$fuzzer" -max_total_time="${FUZZ_SECONDS:-30}" -max_len=4096 -print_final_stats=0 \
        "build-fuzz/corpus/$name" 2>"build-fuzz/$name.log" || { status=1; tail -30 "build-fuzz/$name.log"; }
done
exit $status

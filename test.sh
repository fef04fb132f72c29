#!/usr/bin/env bash
# Runs every test: the optimised build, the sanitizer build, the threaded
# evaluation under ThreadSanitizer, bounded fuzz runs and a valgrind
# memcheck of the example analyses.
#   FUZZ_SECONDS=60 (per target; 0 skips fuzzing)   MEMCHECK=1 (0 skips it)
set -euo pipefail
cd "$(dirname "$0")"
source scripts/require_packages.sh
require_packages "${TEST_PACKAGES[@]}"
jobs=$(nproc 2>/dev/null || echo 2)
fuzz_seconds=${FUZZ_SECONDS:-60}
memcheck=${MEMCHECK:-1}

build_and_test() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBJT_TESTS=ON "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
    (cd "$dir" && ctest --output-on-failure -j "$jobs")
}

echo "== optimised build (build/)"
build_and_test build
echo "== sanitizer build (build-asan/)"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 build_and_test build-asan -DBJT_SANITIZE=ON

echo "== thread sanitizer: instances evaluated on several threads, the worker pool (build-tsan/)"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBJT_TESTS=ON -DBJT_SANITIZE_THREAD=ON >/dev/null
cmake --build build-tsan -j "$jobs" --target sim_tests bjtmodel
TSAN_OPTIONS=halt_on_error=1 build-tsan/host/sim/sim_tests --gtest_filter='*Threaded*:WorkerPool*'

if [ "$fuzz_seconds" != 0 ]; then
    echo "== fuzzing, ${fuzz_seconds}s per target (build-fuzz/)"
    if command -v clang++ >/dev/null; then
        fuzz/run.sh "$fuzz_seconds"
    else
        echo "clang++ not found: fuzzing skipped"
    fi
fi

if [ "$memcheck" != 0 ] && [ -x reliability/memcheck.sh ]; then
    echo "== valgrind memcheck (build/)"
    reliability/memcheck.sh build
fi
echo "all tests passed"

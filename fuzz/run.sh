#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time on a
# scratch copy of its seed corpus. Usage: fuzz/run.sh [seconds per target]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
dir=build-fuzz
cmake -S . -B "$dir" -DBJT_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=$(ls fuzz/corpus)
cmake --build "$dir" -j "$(nproc 2>/dev/null || echo 2)" $(for t in $targets; do printf -- '--target fuzz_%s ' "$t"; done) >/dev/null
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
summary=""
for t in $targets; do
    mkdir -p "$scratch/$t"
    cp -r fuzz/corpus/"$t"/. "$scratch/$t"/
    log="$scratch/$t.log"
    if ! ASAN_OPTIONS=detect_leaks=1 "$dir/fuzz/fuzz_$t" -max_total_time="$seconds" -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$scratch/$t-" "$scratch/$t" >"$log" 2>&1; then
        tail -n 40 "$log"
        echo "fuzz_$t: FAILED (crash input kept as $(ls "$scratch/$t-"* 2>/dev/null | head -n 1))"
        cp "$scratch/$t-"* . 2>/dev/null || true
        exit 1
    fi
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
    summary+="fuzz_$t: $runs executions in ${seconds}s, no finding"$'\n'
done
printf '%s' "$summary"

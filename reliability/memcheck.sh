#!/usr/bin/env bash
# Runs hostsim under valgrind memcheck: every example (together they run
# .op, .dc, .tran and .ac) and the netlists in reliability/netlists, which
# stop with an error on purpose. Each run must show no memory error and no
# definite or indirect leak; a run that should fail must fail with the
# message its "* expect:" line gives. One line per run, then a summary.
#   reliability/memcheck.sh [BUILD_DIR]     (default build; not a sanitizer build)
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
hostsim="$build/hostsim"

if ! command -v valgrind >/dev/null; then
    echo "memcheck: valgrind not found" >&2
    exit 2
fi
if [ ! -x "$hostsim" ]; then
    echo "memcheck: $hostsim not found; build it first" >&2
    exit 2
fi
if grep -q '^BJT_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
    echo "memcheck: $build is a sanitizer build; valgrind needs a plain one" >&2
    exit 2
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

runs=0
failed=0
for netlist in examples/*.cir reliability/netlists/*.cir; do
    name=$(basename "$netlist" .cir)
    log="$scratch/$name.valgrind"
    expect=$(sed -n 's/^\* expect: //p' "$netlist" | head -n 1)
    analyses=$(grep -oiE '^\.(op|dc|tran|ac)\b' "$netlist" | tr 'A-Z\n' 'a-z ' | sed 's/ $//')
    start=$EPOCHREALTIME
    valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect \
        --log-file="$log" "$hostsim" "$netlist" -o "$scratch/$name" --no-plot --quiet \
        >"$scratch/$name.out" 2>"$scratch/$name.err"
    status=$?
    seconds=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
    errors=$(sed -n 's/.*ERROR SUMMARY: \([0-9]*\) errors.*/\1/p' "$log" | tail -n 1)
    lost=$(sed -n 's/.*\(definitely\|indirectly\) lost: \([0-9,]*\) bytes.*/\2/p' "$log" | tr -d , |
        awk '{ sum += $1 } END { print sum + 0 }')
    runs=$((runs + 1))
    verdict=ok
    detail=""
    if [ -z "$errors" ]; then
        verdict=FAILED detail="; valgrind wrote no summary"
    elif [ "$errors" != 0 ] || [ "$lost" != 0 ]; then
        verdict=FAILED
    elif [ -z "$expect" ] && [ "$status" != 0 ]; then
        verdict=FAILED detail="; hostsim exited with $status"
    elif [ -n "$expect" ] && { [ "$status" != 1 ] || ! grep -qF -- "$expect" "$scratch/$name.err"; }; then
        verdict=FAILED detail="; expected the message '$expect' (exit $status)"
    fi
    what=${expect:+stops as expected}
    printf 'memcheck %-6s %-44s %-10s %s errors, %s bytes lost, %s s%s%s\n' "$verdict" "$netlist" \
        "$analyses" "$errors" "$lost" "$seconds" "${what:+, $what}" "$detail"
    if [ "$verdict" != ok ]; then
        failed=$((failed + 1))
        grep -E '^==[0-9]+== ' "$log" | head -n 60
        tail -n 5 "$scratch/$name.err"
    fi
done
echo "memcheck: $runs runs, $((runs - failed)) clean, $failed failed"
[ "$failed" = 0 ]

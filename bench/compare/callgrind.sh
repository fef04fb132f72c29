#!/bin/sh
# Instructions per evaluate request under callgrind, repeatable on a noisy
# machine: runs build*/bench/evaluate_bench under valgrind for the transient
# and the DC evaluate and prints a Markdown table of instructions per call of
# UDMMain64 and of its parts, and the ratio of one transient evaluate to the
# junction law inside it (JunctionVoltage three times; SolveCrossover only
# at the first evaluate and after a parameter value changed).
#   bench/compare/callgrind.sh [EVALUATE_BENCH]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
exe=${1:-}
if [ -z "$exe" ]; then
    for b in build-val build build-release; do
        [ -x "$root/$b/bench/evaluate_bench" ] && exe="$root/$b/bench/evaluate_bench" && break
    done
fi
[ -n "$exe" ] || { echo "no evaluate_bench found: build it or name it" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 2; }
scratch=$(mktemp -d /tmp/callgrind-evaluate.XXXXXX)
parts="UDMMain64 bjt::EvaluateLargeSignal bjt::SolveCrossover bjt::JunctionVoltage bjt::StampElectrical
bjt::StampCapacitances bjt::ValidateParameters bjt::ScaleTemperature bjt::UpdateThermalState
bjt::RefreshParameters bjt::StampThermal bjt::ClearResiduals bjt::LatchFaults bjt::LockHandle bjt::UnlockHandle"
for family in Transient Dc; do
    valgrind --tool=callgrind --callgrind-out-file="$scratch/$family.out" "$exe" \
        --benchmark_filter="BM_Evaluate$family\$" --benchmark_min_time=0.05 >/dev/null 2>&1
    # shellcheck disable=SC2086
    python3 "$here/callgrind_counts.py" "$scratch/$family.out" $parts > "$scratch/$family.txt"
done
python3 - "$scratch" <<'PY'
import sys
scratch = sys.argv[1]
def table(family):
    rows = {}
    for line in open(f"{scratch}/{family}.txt"):
        name, calls, cost, per = line.split("\t")
        rows[name] = (int(calls), int(cost))
    return rows
t, d = table("Transient"), table("Dc")
evals = {f: r["bjt::EvaluateLargeSignal"][0] for f, r in (("t", t), ("d", d))}
def per_eval(r, name, n):
    return r[name][1] / n if r[name][0] else 0.0
print("| part | transient evaluate [instructions] | DC evaluate [instructions] |")
print("|---|---:|---:|")
for name in [l.split("\t")[0] for l in open(f"{scratch}/Transient.txt")]:
    label = "UDMMain64 (whole evaluate request)" if name == "UDMMain64" else name.replace("bjt::", "")
    print(f"| {label} | {per_eval(t, name, evals['t']):.0f} | {per_eval(d, name, evals['d']):.0f} |")
junction = per_eval(t, "bjt::SolveCrossover", evals["t"]) + per_eval(t, "bjt::JunctionVoltage", evals["t"])
whole = per_eval(t, "UDMMain64", evals["t"])
print()
print(f"Calls: {evals['t']} transient and {evals['d']} DC evaluates (UDMMain64 also counts the few"
      " initialise, setup and release requests of the benchmark, under 0.1 %).")
print(f"One transient evaluate / the junction law inside it: {whole:.0f} / {junction:.0f} = {whole / junction:.2f}")
PY
rm -rf "$scratch"

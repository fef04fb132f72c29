#!/bin/sh
# Whole-simulation comparison of hostsim with the plug-in against ngspice on
# the equivalent netlist and on ngspice's built-in transistor and diode.
# Generates the netlists into a scratch folder, runs them, prints Markdown.
#   bench/compare/run.sh [HOSTSIM] [-- bench.py options, e.g. --repeat 5 --cells 1,10]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
hostsim=${1:-}
[ $# -gt 0 ] && shift
[ "${1:-}" = "--" ] && shift
if [ -z "$hostsim" ]; then
    for b in build-val build build-release; do
        [ -x "$root/$b/hostsim" ] && hostsim="$root/$b/hostsim" && break
    done
fi
[ -n "$hostsim" ] || { echo "no hostsim found: build it or name it as the first argument" >&2; exit 2; }
command -v ngspice >/dev/null || { echo "ngspice is not installed (apt-get install ngspice)" >&2; exit 2; }
scratch=${SCRATCH:-$(mktemp -d /tmp/bench-compare.XXXXXX)}
echo "hostsim: $hostsim; scratch: $scratch" >&2
echo "machine: $(nproc) cores; $(lscpu | sed -n 's/^Model name: *//p')" >&2
exec python3 "$here/bench.py" --hostsim "$hostsim" --workdir "$scratch" "$@"

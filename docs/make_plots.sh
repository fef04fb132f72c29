#!/bin/sh
# Draws the plots of docs/model.md: every netlist in docs/examples runs in
# hostsim, then the gnuplot script of the same name draws its CSV results
# into docs/plots/NAME.svg (a NAME.py beside them first derives further
# columns). Usage: docs/make_plots.sh [HOSTSIM]  (default build/hostsim)
set -eu
docs=$(cd "$(dirname "$0")" && pwd)
hostsim=${1:-$docs/../build/hostsim}
command -v gnuplot >/dev/null || { echo "make_plots.sh: gnuplot is missing" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
for netlist in "$docs"/examples/*.cir; do
    name=$(basename "$netlist" .cir)
    results=$work/$name
    "$hostsim" "$netlist" -o "$results" --no-plot --quiet
    if [ -f "$docs/examples/$name.py" ]; then
        /usr/bin/python3 "$docs/examples/$name.py" "$results"
    fi
    gnuplot -e "results='$results'; output='$docs/plots/$name.svg'; style_file='$docs/examples/style.gp'" \
        "$docs/examples/$name.gp"
    echo "wrote docs/plots/$name.svg"
done

#!/usr/bin/env bash
# Builds what is missing and simulates the built-in example circuit with the
# reference host; the host prints where it wrote results and plots.
set -euo pipefail
cd "$(dirname "$0")"
example=${1:-examples/output_characteristics.cir}
if [ ! -x build/hostsim ] || [ ! -f build/libbjtmodel.so ] || [ -n "$(find plugin catalogue params model results resources host -newer build/hostsim -name '*.[ch]*' 2>/dev/null | head -n 1)" ]; then
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target hostsim bjtmodel >/dev/null
fi
exec build/hostsim "$example"

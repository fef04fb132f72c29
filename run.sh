#!/usr/bin/env bash
# Sets up what is missing (packages, the build) and simulates the built-in
# example circuit with the reference host; the host prints where it wrote
# results and plots. A fresh build needs no test-only package.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/require_packages.sh
require_packages "${RUN_PACKAGES[@]}"
example=${1:-examples/output_characteristics.cir}
if [ ! -x build/hostsim ] || [ ! -f build/libbjtmodel.so ] || [ -n "$(find plugin catalogue params model results resources host -newer build/hostsim -name '*.[ch]*' 2>/dev/null | head -n 1)" ]; then
    # A build folder that test.sh configured keeps its tests.
    tests=()
    [ -f build/CMakeCache.txt ] || tests=(-DBJT_TESTS=OFF)
    log=$(mktemp)
    trap 'rm -f "$log"' EXIT
    if ! { cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${tests[@]}" &&
           cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target hostsim bjtmodel; } >"$log" 2>&1; then
        cat "$log" >&2
        echo "run.sh: the build failed (above)" >&2
        exit 1
    fi
fi
exec build/hostsim "$example"

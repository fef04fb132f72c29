#!/bin/sh
# Runs netlists with two builds of hostsim (each loading the plug-in of its
# own build) and compares, byte for byte, every result file (of a raw file
# all but its Date line), the console output and the exit status. For
# changes that must leave results unchanged; same_results.py is the
# comparison within a tolerance.
#   bench/hostsim/same_bytes.sh BASE_HOSTSIM NEW_HOSTSIM [NETLIST ...]
# Without netlists: examples/, the hostsim cases of validation/cases/ and
# reliability/netlists/.
# Exit status 1 when anything differs.
set -eu
[ $# -ge 2 ] || { echo "usage: $0 BASE_HOSTSIM NEW_HOSTSIM [NETLIST ...]" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
base=$(realpath "$1")
new=$(realpath "$2")
shift 2
[ $# -gt 0 ] || set -- "$root"/examples/*.cir "$root"/validation/cases/*.host.cir \
    "$root"/reliability/netlists/*.cir
scratch=$(mktemp -d /tmp/same-bytes.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
netlists=0 files=0 differing=0
for netlist in "$@"; do
    netlist=$(realpath "$netlist")
    name=$(basename "$netlist" .cir)
    for side in base new; do
        mkdir -p "$scratch/$side/$name"
        exe=$base
        [ $side = new ] && exe=$new
        # The same relative folder on both sides, so that paths in messages agree.
        status=0
        (cd "$scratch/$side/$name" && "$exe" "$netlist" -o out --no-plot --quiet) \
            >"$scratch/$side/$name/console.txt" 2>&1 || status=$?
        echo "exit status $status" >>"$scratch/$side/$name/console.txt"
    done
    netlists=$((netlists + 1))
    (cd "$scratch/base/$name" && find . -type f | sort) >"$scratch/base.list"
    (cd "$scratch/new/$name" && find . -type f | sort) >"$scratch/new.list"
    if ! cmp -s "$scratch/base.list" "$scratch/new.list"; then
        echo "$name: the two runs wrote different files" >&2
        differing=$((differing + 1))
        continue
    fi
    while read -r file; do
        files=$((files + 1))
        a=$scratch/base/$name/$file b=$scratch/new/$name/$file
        case $file in
        *.raw) # the raw file's Date line is the clock's
            sed '/^Date: /d' "$a" >"$scratch/a.raw"
            sed '/^Date: /d' "$b" >"$scratch/b.raw"
            a=$scratch/a.raw b=$scratch/b.raw ;;
        esac
        if ! cmp -s "$a" "$b"; then
            echo "$name: $file differs" >&2
            differing=$((differing + 1))
        fi
    done <"$scratch/base.list"
done
echo "$netlists netlists, $files files compared, $differing differ"
[ "$differing" -eq 0 ]

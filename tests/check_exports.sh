#!/bin/sh
# The plug-in exports its five entry points and nothing else.
lib="$1"
found=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBRVWiu]$/ {print $3}' | sort | tr '\n' ' ')
expected="GetPlugIn GetVersionNumber ListNodeInfo UDMInit UDMMain64 "
if [ "$found" != "$expected" ]; then
    echo "exports: '$found', expected '$expected'"
    exit 1
fi
echo "exports: $found"

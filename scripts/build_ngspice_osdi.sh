#!/usr/bin/env bash
# Builds an ngspice that loads OSDI device libraries, from Debian's source
# package of the ngspice that apt installs (bookworm's 39 lacks OSDI; from 43
# on upstream builds it by default). The result is cached: a second call with
# the same folder returns at once.
#
#   scripts/build_ngspice_osdi.sh [FOLDER]      (default build/ngspice-osdi)
#
# FOLDER/bin/ngspice is the simulator. NGSPICE_SOURCE=DIR builds from an
# unpacked source instead of fetching one. As root the script installs the
# build tools and, where no deb-src line exists, adds one for the archive
# that the deb lines name; otherwise it says what to install.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build/ngspice-osdi}")
# Only what our netlists use: no X, no readline, no XSPICE, no CIDER, no
# OpenMP, no debug information.
configure_flags=(--enable-osdi --disable-debug --disable-xspice --disable-cider
    --without-x --with-readline=no --with-editline=no --disable-openmp)
stamp="osdi build 1: ${configure_flags[*]}"

if [ -x "$out/bin/ngspice" ] && [ "$(cat "$out/stamp" 2>/dev/null)" = "$stamp" ]; then
    echo "ngspice with OSDI: $out/bin/ngspice (cached)"
    exit 0
fi

# Cores this process may use: the affinity mask, bounded by a cgroup quota.
jobs=$(nproc 2>/dev/null || echo 2)
if [ -r /sys/fs/cgroup/cpu.max ]; then
    read -r quota period </sys/fs/cgroup/cpu.max || true
    if [ "${quota:-max}" != max ] && [ "${period:-0}" -gt 0 ]; then
        allowed=$(((quota + period - 1) / period))
        [ "$allowed" -lt "$jobs" ] && jobs=$allowed
    fi
fi

source scripts/require_packages.sh
require_packages gcc make autoconf automake libtool bison flex dpkg-dev

src=${NGSPICE_SOURCE:-}
if [ -z "$src" ]; then
    if ! grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
        if [ "$(id -u)" != 0 ]; then
            echo "no deb-src line in /etc/apt: add one for your archive, or set NGSPICE_SOURCE" >&2
            exit 1
        fi
        # The same archive and suites as the binary packages.
        if [ -f /etc/apt/sources.list.d/debian.sources ]; then
            sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
                >/etc/apt/sources.list.d/ngspice-source.sources
        else
            grep -hE '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' \
                >/etc/apt/sources.list.d/ngspice-source.list
        fi
        apt-get update -qq
    fi
    rm -rf "$out/source"
    mkdir -p "$out/source"
    (cd "$out/source" && apt-get source -qq ngspice >/dev/null 2>&1 ||
        { [ "$(id -u)" = 0 ] && apt-get update -qq && apt-get source -qq ngspice >/dev/null; })
    src=$(find "$out/source" -maxdepth 1 -mindepth 1 -type d -name 'ngspice-*' | head -n 1)
    [ -n "$src" ] || { echo "apt-get source ngspice gave no source folder" >&2; exit 1; }
fi
src=$(realpath "$src")

# Build out of the source tree, so that a shared source stays clean.
work="$out/work"
rm -rf "$work"
mkdir -p "$work"
cp -a "$src/." "$work/"
cd "$work"
start=$(date +%s)
{
    autoreconf -fi
    CFLAGS="-O2" ./configure --prefix="$out" "${configure_flags[@]}"
    make -j "$jobs"
    make install
} >"$out/build.log" 2>&1 || { tail -n 30 "$out/build.log" >&2; exit 1; }
echo "$stamp" >"$out/stamp"
rm -rf "$work" "$out/source"
echo "ngspice with OSDI: $out/bin/ngspice (built in $(($(date +%s) - start)) s with $jobs jobs)"

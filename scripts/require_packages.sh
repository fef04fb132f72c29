# Sourced by run.sh and test.sh: require_packages PACKAGE... makes sure the
# Debian packages are installed. Missing ones are installed when we are root
# and apt-get is at hand (after apt-get update); otherwise the exact command
# is printed and the script stops. On a system without dpkg nothing is
# checked: the build then says what it lacks.
require_packages() {
    command -v dpkg-query >/dev/null 2>&1 || return 0
    local missing=() package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local command="apt-get install -y --no-install-recommends ${missing[*]}"
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
        echo "installing the missing packages: ${missing[*]}" >&2
        export DEBIAN_FRONTEND=noninteractive
        if apt-get update -qq && $command >/dev/null; then
            return 0
        fi
        echo "the installation failed; run as root: apt-get update && $command" >&2
        exit 1
    fi
    echo "missing packages: ${missing[*]}" >&2
    echo "install them as root: apt-get update && $command" >&2
    exit 1
}

# What building and simulating need, and what the test suites need besides.
RUN_PACKAGES=(cmake make g++ libsuitesparse-dev gnuplot-nox)
# The campaign runner (campaign/) and its tests use Debian's Python packages.
CAMPAIGN_PACKAGES=(python3 python3-dask python3-distributed python3-pandas python3-numpy python3-matplotlib
    python3-scipy)
# The waveform page's browser test (tests/waveforms/, its node_modules by
# npm ci there) runs headless Chromium.
BROWSER_TEST_PACKAGES=(chromium nodejs)
# The campaign test across hosts makes network namespaces (ip netns) and cuts
# one off with nftables; it runs as root only.
TEST_PACKAGES=("${RUN_PACKAGES[@]}" libgtest-dev libgmock-dev libbenchmark-dev ngspice valgrind clang
    libclang-rt-14-dev binutils "${CAMPAIGN_PACKAGES[@]}" "${BROWSER_TEST_PACKAGES[@]}" iproute2 nftables)

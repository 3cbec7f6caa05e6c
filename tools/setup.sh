#!/usr/bin/env bash
# Installs everything Quillet needs to build and test on Debian 12 (run as root).
# Idempotent and silent when everything is already installed; never reads stdin.
set -euo pipefail

packages=(
    cmake
    ninja-build
    g++
    g++-mingw-w64-x86-64
    g++-mingw-w64-i686
    mingw-w64-tools
    wine64
    libwine-dev
    xvfb
    libgtest-dev
    googletest
    libbenchmark-dev
    libmuparser-dev
    pkg-config
    # The demo's window test and the main job's demo run: xvfb-run needs xauth.
    xauth
)

missing=()
for pkg in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)
    if [[ $status != installed ]]; then
        missing+=("$pkg")
    fi
done

if [[ ${#missing[@]} -eq 0 ]]; then
    exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
    echo "setup.sh: missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
fi

echo "setup.sh: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q </dev/null
apt-get install -y -q "${missing[@]}" </dev/null

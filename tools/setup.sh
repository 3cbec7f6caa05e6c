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
    libmuparserx-dev
    # quillet --csv reads CSV files with libcsv
    libcsv-dev
    pkg-config
    # the libFuzzer target (fuzz preset): clang and its fuzzer and sanitizer runtimes
    clang
    libclang-rt-14-dev
    # The demo's window test and the main job's demo run: xvfb-run needs xauth.
    xauth
    # tools/package.sh: objcopy/objdump for the stripped binaries and their debug links,
    # wixl for the Windows Installer packages.
    binutils-mingw-w64-x86-64
    binutils-mingw-w64-i686
    wixl
    # ulp_report, the built-ins' accuracy against 200-bit references (native tests)
    libmpfr-dev
    # the debugger's backtrace through machine code (native tests)
    gdb
)

# --- 32-bit lane ---------------------------------------------------------------------------
# The win32 preset's tests run under 32-bit Wine. These machines cannot execute 32-bit
# code themselves, so i386 programs go through qemu's user-mode emulator, registered
# with binfmt_misc. Debian 12's own qemu needs a minute to start each Wine process;
# the one in bookworm-backports starts it in under a second, so the backports suite is
# added to the machine's Debian source entry (with that entry's own address).
# Only what is missing is done; nothing else on the machine is changed.
win32_lane_codename() {
    (. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
}

win32_lane_has_backports() {
    grep -Eqs "(^|[[:space:]])$1-backports([[:space:]]|$)" \
        /etc/apt/sources.list.d/debian.sources /etc/apt/sources.list
}

win32_lane_add_backports() {
    local codename=$1 deb822=/etc/apt/sources.list.d/debian.sources list=/etc/apt/sources.list line
    if [[ -f $deb822 ]]; then
        # The first stanza serving the release gets the backports suite as well.
        sed -i -E "0,/^Suites:(.*[[:space:]])?$codename([[:space:]]|\$)/ s/^(Suites:(.*[[:space:]])?$codename([[:space:]].*)?)\$/\\1 $codename-backports/" \
            "$deb822"
    elif [[ -f $list ]]; then
        # One-line format: a copy of the release's line (options, address, components).
        line=$(sed -nE "s/^deb[[:space:]]+((\\[[^]]*\\][[:space:]]+)?[^[:space:]]+)[[:space:]]+$codename([[:space:]].*)\$/deb \\1 $codename-backports\\3/p" \
            "$list" | head -n 1)
        [[ -n $line ]] && echo "$line" >>"$list"
    fi
    win32_lane_has_backports "$codename" || {
        echo "setup.sh: found no Debian source entry for $codename to add $codename-backports to" >&2
        return 1
    }
}

win32_lane_qemu() {
    command -v qemu-i386-static || true
}

# qemu from backports (Debian 12's own is 7.x).
win32_lane_qemu_ok() {
    local v
    v=$(dpkg-query -W -f='${db:Status-Status} ${Version}' qemu-user-static 2>/dev/null || true)
    [[ $v == installed\ * ]] && dpkg --compare-versions "${v#installed }" ge 1:8 && [[ -n $(win32_lane_qemu) ]]
}

win32_lane_wine32_ok() {
    dpkg --print-foreign-architectures | grep -qx i386 &&
        [[ $(dpkg-query -W -f='${db:Status-Status}' wine32:i386 2>/dev/null || true) == installed ]]
}

win32_lane_binfmt_dir=/proc/sys/fs/binfmt_misc
win32_lane_binfmt_ok() {
    [[ -f $win32_lane_binfmt_dir/register && -f $win32_lane_binfmt_dir/qemu-i386 ]]
}

setup_win32_lane() {
    local codename updated=0
    codename=$(win32_lane_codename)
    if win32_lane_has_backports "$codename" && win32_lane_qemu_ok && win32_lane_wine32_ok && win32_lane_binfmt_ok; then
        return 0
    fi
    if [[ $(id -u) -ne 0 ]]; then
        echo "setup.sh: the 32-bit test lane (qemu-user-static, wine32:i386, binfmt_misc) is not set up (run as root)" >&2
        return 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    if ! win32_lane_has_backports "$codename"; then
        echo "setup.sh: adding $codename-backports to the Debian source entry"
        win32_lane_add_backports "$codename"
    fi
    if ! win32_lane_qemu_ok; then
        echo "setup.sh: installing qemu-user-static from $codename-backports"
        apt-get -o DPkg::Lock::Timeout=900 update -q </dev/null
        updated=1
        apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends \
            -t "$codename-backports" qemu-user-static </dev/null
    fi
    # The handler comes before the i386 packages, whose install scripts run i386 programs.
    if [[ ! -f $win32_lane_binfmt_dir/register ]]; then
        mount -t binfmt_misc binfmt_misc "$win32_lane_binfmt_dir"
    fi
    if [[ ! -f $win32_lane_binfmt_dir/qemu-i386 ]]; then
        # i386 ELF executables; F: the interpreter is opened now, so it is found from
        # any mount namespace or root later on.
        echo ":qemu-i386:M::\\x7fELF\\x01\\x01\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x02\\x00\\x03\\x00:\\xff\\xff\\xff\\xff\\xff\\xfe\\xfe\\x00\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xfe\\xff\\xff\\xff:$(win32_lane_qemu):F" \
            >"$win32_lane_binfmt_dir/register"
    fi
    if ! win32_lane_wine32_ok; then
        echo "setup.sh: installing wine32:i386"
        dpkg --print-foreign-architectures | grep -qx i386 || {
            dpkg --add-architecture i386
            updated=0
        }
        [[ $updated -eq 1 ]] || apt-get -o DPkg::Lock::Timeout=900 update -q </dev/null
        apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends wine32:i386 </dev/null
    fi
}
setup_win32_lane
# --- end of 32-bit lane ----------------------------------------------------------------------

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

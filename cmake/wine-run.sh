#!/usr/bin/env bash
# Runs a Windows program under Wine in a private, throw-away Wine prefix.
#
# Used as CMAKE_CROSSCOMPILING_EMULATOR by the win64 and win32 builds, so
# `ctest --preset win64` and `ctest --preset win32` run the Windows test executables
# transparently. Also usable by hand:
#
#   cmake/wine-run.sh [--win32] [--prefix DIR] PROGRAM.exe [ARGS...]   run a program
#   cmake/wine-run.sh [--win32] [--prefix DIR] --shutdown               stop the prefix's wineserver
#   cmake/wine-run.sh [--win32] [--prefix DIR] --persist                keep it running until --shutdown
#
# --persist starts the prefix's wineserver (creating the prefix if needed) so that it and
# the prefix's services stay up between programs: a series of short programs then does
# not start them again for each one.
#
# QUILLET_WINE_ARCH=win32 in the environment has the effect of --win32.
#
# --win32 runs 32-bit programs (and the 32-bit regsvr32) with the 32-bit loader of
# wine32:i386, in a 64-bit prefix that has the 32-bit system (syswow64) as well; the
# wineserver stays the native 64-bit one. On hosts that cannot execute i386 code the
# 32-bit loader runs through qemu-i386 (binfmt_misc; tools/setup.sh sets it up).
#
# Prefix selection (first match wins): --prefix DIR, $QUILLET_WINEPREFIX,
# <repo>/build/win64/wine-prefix (with --win32: <repo>/build/win32/wine-prefix).
# ~/.wine is never used.
#
# Properties:
#  * no display, no stdin and running as root are all fine;
#  * the prefix is created on first use (wineboot -i, serialised with flock so that
#    parallel ctest jobs do not race), Mono/Gecko install prompts are suppressed;
#  * the exit code of the Windows program is the exit code of this script;
#  * the program's stdout/stderr are relayed through files, not handed to Wine
#    directly: Wine's background processes (wineserver, services, winedevice...)
#    inherit the stdio of the process that started them and would otherwise keep
#    the caller's pipes open for seconds after the program has exited, which makes
#    ctest (and CI) wait for them.
set -euo pipefail

die() {
    echo "wine-run.sh: $*" >&2
    exit 125
}

script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

prefix=${QUILLET_WINEPREFIX:-}
mode=run
# QUILLET_WINE_ARCH=win32 stands for --win32, for scripts that pass no options on.
bits=64
[[ ${QUILLET_WINE_ARCH:-} != win32 ]] || bits=32
while [[ $# -gt 0 ]]; do
    case $1 in
    --prefix)
        [[ $# -ge 2 ]] || die "--prefix needs a directory"
        prefix=$2
        shift 2
        ;;
    --shutdown)
        mode=shutdown
        shift
        ;;
    --persist)
        mode=persist
        shift
        ;;
    --win32)
        bits=32
        shift
        ;;
    --)
        shift
        break
        ;;
    *) break ;;
    esac
done
[[ -n $prefix ]] || prefix="$script_dir/../build/win$bits/wine-prefix"
mkdir -p "$(dirname "$prefix")"
prefix=$(realpath -m "$prefix") # Wine insists on an absolute path

# --- locate the 64-bit Wine loader and its wineserver ---------------------------------
find_loader() {
    local c
    for c in "${QUILLET_WINE_LOADER:-}" "$(command -v wine64 || true)" /usr/lib/wine/wine64 \
        /usr/lib64/wine/wine64 /opt/wine-stable/bin/wine64 "$(command -v wine || true)"; do
        if [[ -n $c && -x $c ]]; then
            echo "$c"
            return 0
        fi
    done
    return 1
}
find_server() {
    local dir c
    dir=$(dirname "$(realpath "$1")")
    for c in "${WINESERVER:-}" "$dir/wineserver64" "$dir/wineserver" \
        "$(command -v wineserver64 || true)" "$(command -v wineserver || true)"; do
        if [[ -n $c && -x $c ]]; then
            echo "$c"
            return 0
        fi
    done
    return 1
}
# The 32-bit loader of wine32:i386 (its /usr/bin/wine launcher picks the loader by
# the program's own bitness, but a prefix's programs such as regsvr32 exist in both).
find_loader32() {
    local c
    for c in "${QUILLET_WINE_LOADER32:-}" /usr/lib/wine/wine /usr/lib/i386-linux-gnu/wine/wine \
        /opt/wine-stable/bin/wine; do
        if [[ -n $c && -x $c ]]; then
            echo "$c"
            return 0
        fi
    done
    return 1
}
loader=$(find_loader) || die "no 64-bit Wine loader found (apt-get install wine64)"
server=$(find_server "$loader") || die "no wineserver found next to $loader"
run_loader=$loader
if [[ $bits == 32 && $mode == run ]]; then
    run_loader=$(find_loader32) ||
        die "no 32-bit Wine loader found (tools/setup.sh installs wine32:i386 and qemu-i386)"
fi

export WINEPREFIX=$prefix
export WINEARCH=win64
export WINESERVER=$server
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono / Gecko download prompts, no desktop menu entries.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"

if [[ $mode == shutdown ]]; then
    # Nothing to stop if the prefix was never created.
    [[ -d $prefix ]] || exit 0
    "$server" -k </dev/null >/dev/null 2>&1 || true
    "$server" -w </dev/null >/dev/null 2>&1 || true
    exit 0
fi

[[ $# -ge 1 || $mode == persist ]] ||
    die "usage: wine-run.sh [--prefix DIR] PROGRAM [ARGS...] | [--prefix DIR] --shutdown | --persist"

# Starts the prefix's wineserver detached from our stdio (no-op when already running).
start_server() {
    "$server" </dev/null >/dev/null 2>&1 || true
}

# --- create the prefix on first use ---------------------------------------------------
ready_marker="$prefix/.quillet-prefix-ready"
# A 32-bit program needs the prefix's 32-bit system: a prefix booted before wine32 was
# installed has none ("could not load kernel32.dll") and is made again.
prefix_ready() {
    [[ -f $ready_marker ]] && { [[ $bits == 64 ]] || [[ -d $prefix/drive_c/windows/syswow64 ]]; }
}
if ! prefix_ready; then
    exec 9>"$prefix.lock"
    flock 9
    if ! prefix_ready; then
        if [[ -f $ready_marker ]]; then
            echo "wine-run.sh: $prefix has no 32-bit system: creating it again" >&2
            "$server" -k </dev/null >/dev/null 2>&1 || true
            "$server" -w </dev/null >/dev/null 2>&1 || true
            rm -rf "$prefix"
        fi
        init_log="$prefix.init.log"
        start=$(date +%s)
        start_server
        if ! "$loader" wineboot -i </dev/null >"$init_log" 2>&1; then
            cat "$init_log" >&2
            die "creating the Wine prefix $prefix failed"
        fi
        touch "$ready_marker"
        echo "wine-run.sh: created Wine prefix $prefix in $(($(date +%s) - start)) s" >&2
    fi
    flock -u 9
    exec 9>&-
fi

if [[ $mode == persist ]]; then
    "$server" -p </dev/null >/dev/null 2>&1 || true
    exit 0
fi

# --- run the program -------------------------------------------------------------------
start_server
out_dir=$(mktemp -d "${TMPDIR:-/tmp}/wine-run.XXXXXX")
wine_pid=
out_pid=
err_pid=
cleanup() {
    local p
    for p in "$wine_pid" "$out_pid" "$err_pid"; do
        if [[ -n $p ]]; then kill "$p" 2>/dev/null || true; fi
    done
    rm -rf "$out_dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

: >"$out_dir/out"
: >"$out_dir/err"
# A background job would get /dev/null as stdin; hand the caller's stdin on explicitly.
exec 8<&0
"$run_loader" "$@" <&8 >"$out_dir/out" 2>"$out_dir/err" &
exec 8<&-
wine_pid=$!
# tail --pid streams the files while the program runs and exits, after a final read,
# once the program is gone.
tail -s 0.1 --pid="$wine_pid" -n +1 -f "$out_dir/out" &
out_pid=$!
tail -s 0.1 --pid="$wine_pid" -n +1 -f "$out_dir/err" >&2 &
err_pid=$!

rc=0
wait "$wine_pid" || rc=$?
wine_pid=
wait "$out_pid" || true
out_pid=
wait "$err_pid" || true
err_pid=
exit "$rc"

#!/usr/bin/env bash
# Runs a Windows program under Wine in a private, throw-away Wine prefix.
#
# Used as CMAKE_CROSSCOMPILING_EMULATOR by the win64 build, so `ctest --preset win64`
# runs the Windows test executables transparently. Also usable by hand:
#
#   cmake/wine-run.sh [--prefix DIR] PROGRAM.exe [ARGS...]   run a program
#   cmake/wine-run.sh [--prefix DIR] --shutdown               stop the prefix's wineserver
#
# Prefix selection (first match wins): --prefix DIR, $QUILLET_WINEPREFIX,
# <repo>/build/win64/wine-prefix. ~/.wine is never used.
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
    --)
        shift
        break
        ;;
    *) break ;;
    esac
done
[[ -n $prefix ]] || prefix="$script_dir/../build/win64/wine-prefix"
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
loader=$(find_loader) || die "no 64-bit Wine loader found (apt-get install wine64)"
server=$(find_server "$loader") || die "no wineserver found next to $loader"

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

[[ $# -ge 1 ]] || die "usage: wine-run.sh [--prefix DIR] PROGRAM [ARGS...] | [--prefix DIR] --shutdown"

# Starts the prefix's wineserver detached from our stdio (no-op when already running).
start_server() {
    "$server" </dev/null >/dev/null 2>&1 || true
}

# --- create the prefix on first use ---------------------------------------------------
ready_marker="$prefix/.quillet-prefix-ready"
if [[ ! -f $ready_marker ]]; then
    exec 9>"$prefix.lock"
    flock 9
    if [[ ! -f $ready_marker ]]; then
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
"$loader" "$@" <&8 >"$out_dir/out" 2>"$out_dir/err" &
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

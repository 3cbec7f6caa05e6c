#!/usr/bin/env bash
# Drives QuilletDemo in its real window, under Wine on a private X server (xvfb-run).
#
#   test_demo.sh --prefix DIR --driver demo_driver.exe --demo QuilletDemo.exe
#                [--server Quillet.dll] [--screenshot FILE.png] MODE
#
# MODE: unregistered  the server is removed from the prefix's registry first;
#       registered    the server is registered first (needs --server); every behaviour;
#       example       the default example only (registered first), with the screenshot;
#       all           unregistered, then registered when --server is given.
# Runs under its own xvfb-run unless $QUILLET_DEMO_DISPLAY_OK is set (then $DISPLAY is used).
# The prefix's wineserver is stopped at the end either way.
set -Eeuo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
wine_run="$here/../../cmake/wine-run.sh"

prefix= driver= demo= server= screenshot=
args=("$@")
while [[ $# -gt 1 ]]; do
    case $1 in
    --prefix) prefix=$2 ;;
    --driver) driver=$2 ;;
    --demo) demo=$2 ;;
    --server) server=$2 ;;
    --screenshot) screenshot=$2 ;;
    *) echo "test_demo.sh: unknown option $1" >&2; exit 2 ;;
    esac
    shift 2
done
mode=${1:?mode missing}
[[ -n $prefix && -n $driver && -n $demo ]] || { echo "test_demo.sh: --prefix, --driver and --demo are needed" >&2; exit 2; }

if [[ -z ${QUILLET_DEMO_DISPLAY_OK:-} ]]; then
    command -v xvfb-run >/dev/null || { echo "test_demo.sh: xvfb-run missing (apt-get install xvfb)" >&2; exit 2; }
    # A 24-bit screen, so that the screenshot shows the real colours.
    QUILLET_DEMO_DISPLAY_OK=1 QUILLET_DEMO_OWN_XVFB=1 exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" bash "${BASH_SOURCE[0]}" "${args[@]}"
fi

# A step that fails says which one: most of them send their own output away.
trap 'echo "test_demo.sh: line $LINENO: \"$BASH_COMMAND\" failed (exit $?)" >&2' ERR

wine() { bash "$wine_run" --prefix "$prefix" "$@"; }
stop_prefix() { bash "$wine_run" --prefix "$prefix" --shutdown || true; }
trap stop_prefix EXIT
# A wineserver left from an earlier run may be tied to another display.
stop_prefix
# One wineserver for the whole run (created with the prefix if need be): the short
# programs below then never meet one that is shutting down.
bash "$wine_run" --prefix "$prefix" --persist
if [[ -n ${QUILLET_DEMO_OWN_XVFB:-} ]]; then
    # No window manager runs on the private X server: Wine draws the window frames itself.
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f >/dev/null
fi

win_path() { wine winepath -w "$1" 2>/dev/null | tr -d '\r'; }

clsid='{87CB6398-F989-4205-ACFC-D3C785661E9F}'
unregister() {
    # Removes the class and its ProgID, whichever DLL registered them.
    wine reg delete "HKCR\\CLSID\\$clsid" /f >/dev/null 2>&1 || true
    wine reg delete "HKCR\\Quillet.Formion" /f >/dev/null 2>&1 || true
}
register() {
    [[ -n $server ]] || { echo "test_demo.sh: --server is needed for mode $1" >&2; exit 2; }
    wine regsvr32 /s "$(win_path "$server")"
}

demo_win=$(win_path "$demo")
shot_win=
if [[ -n $screenshot ]]; then
    mkdir -p "$(dirname "$screenshot")"
    rm -f "$screenshot"
    shot_win=$(win_path "$screenshot")
fi

run_mode() {
    echo "== QuilletDemo: $1"
    case $1 in
    unregistered) unregister; wine "$driver" "$demo_win" unregistered ;;
    registered) register "$1"; wine "$driver" "$demo_win" registered "$shot_win" ;;
    example) register "$1"; wine "$driver" "$demo_win" example "$shot_win" ;;
    esac
}

case $mode in
all)
    run_mode unregistered
    if [[ -n $server ]]; then
        run_mode registered
    else
        echo "== QuilletDemo: registered path skipped: no Quillet.dll in this build"
    fi
    ;;
unregistered | registered | example) run_mode "$mode" ;;
*) echo "test_demo.sh: unknown mode $mode" >&2; exit 2 ;;
esac
if [[ -n $screenshot && -f $screenshot ]]; then
    echo "screenshot: $screenshot"
fi

#!/usr/bin/env bash
# The main job: installs what is missing, builds the native preset and runs the
# quillet command line evaluator on the demo's default expression and a few more; then
# builds the Windows server and demo, registers the server in the project's private Wine
# prefix and starts QuilletDemo (see the demo block at the end).
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

jobs=$(nproc 2>/dev/null || echo 2)

bash tools/setup.sh </dev/null
cmake --preset native </dev/null
cmake --build --preset native -j "$jobs" </dev/null

quillet=build/native/quillet

# The demo's default expression, with Max standing in for the client's MyFunction.
show() {
    local arg line='$ quillet'
    for arg in "$@"; do
        if [[ $arg =~ ^[A-Za-z0-9_=./-]+$ ]]; then line+=" $arg"; else line+=" '$arg'"; fi
    done
    echo "$line"
    "$quillet" "$@"
}
show "Max(A, B) * Sqrt(Sin(1.34) + PI ^ 3.5 + 6%) / 3" A=3 B=2
show --as kind "Max(A, B) * Sqrt(Sin(1.34) + PI ^ 3.5 + 6%) / 3" A=3 B=2
show --as float "1/3"
show --as hex -- -1
show "PAYMT(EndOfPeriod, 0.05/12, 360, 200000, 0)"
show "2147483647 + 1"
show --as kind "2147483647 + 1"
# Two of these lines fail on purpose, so --batch exits with status 2: the status is
# shown, and the main job goes on.
echo "$ printf '1 + 2 * 3\\n7 / 2\\n(1 + 2\\nSqrt(-1)\\n' | quillet --batch"
status=0
printf '1 + 2 * 3\n7 / 2\n(1 + 2\nSqrt(-1)\n' | "$quillet" --batch || status=$?
echo "(exit status $status: two lines failed, as intended)"
[[ $status -eq 2 ]] || { echo "run.sh: quillet --batch exited with $status, expected 2" >&2; exit 1; }

# ---------------------------------------------------------------------------------------
# QuilletDemo: the server registered in the private Wine prefix, the demo on the user's
# display; without one, on a private X server where the default example is clicked
# through (A = 3, B = 2) and a screenshot of the result is saved in the build tree.
# ---------------------------------------------------------------------------------------
echo
echo "== QuilletDemo"
cmake --preset win64 </dev/null >/dev/null
cmake --build --preset win64 -j "$jobs" --target Quillet QuilletDemo demo_driver </dev/null
prefix=$PWD/build/win64/wine-prefix
wine_run() { bash cmake/wine-run.sh --prefix "$prefix" "$@"; }

# A display is usable when its X socket is there (local) or it names another host.
display_usable() {
    [[ -n ${DISPLAY:-} ]] || return 1
    local number=${DISPLAY#*:}
    number=${number%%.*}
    [[ ${DISPLAY%%:*} != "" && ${DISPLAY%%:*} != unix ]] || [[ -S /tmp/.X11-unix/X$number ]]
}

if display_usable; then
    # The prefix's wineserver may have been started without a display: start afresh.
    wine_run --shutdown
    # Frames drawn by the desktop's window manager (the xvfb-run path turns them off).
    wine_run reg delete 'HKCU\Software\Wine\X11 Driver' /v Decorated /f >/dev/null 2>&1 || true
    wine_run regsvr32 /s "$(wine_run winepath -w "$PWD/build/win64/server/Quillet.dll" | tr -d '\r')"
    echo "QuilletDemo is open on $DISPLAY; close its window to finish."
    wine_run "$(wine_run winepath -w "$PWD/build/win64/demo/QuilletDemo.exe" | tr -d '\r')"
else
    echo "No usable display: QuilletDemo runs under xvfb-run with the default example."
    bash tests/demo/test_demo.sh --prefix "$prefix" --driver build/win64/tests/demo/demo_driver.exe \
        --demo build/win64/demo/QuilletDemo.exe --server build/win64/server/Quillet.dll \
        --screenshot "$PWD/build/win64/demo/QuilletDemo-example.png" example | { grep -v '^ok ' || true; }
fi

#!/usr/bin/env bash
# regsvr32 and regsvr32 /u, twice each, from a plain folder and from one whose path has a
# blank; the registry is checked after every run. Uses a Wine prefix of its own, so other
# tests that rely on the registration in the shared prefix are not disturbed.
#
#   test_registration.sh WINE_RUN PREFIX QUILLET_DLL REGISTRY_CHECK_EXE WORK_DIR
set -euo pipefail
[[ $# -eq 5 ]] || { echo "usage: $0 WINE_RUN PREFIX QUILLET_DLL REGISTRY_CHECK_EXE WORK_DIR" >&2; exit 2; }
wine_run=$1
prefix=$2
dll=$3
checker=$4
work=$5

# No display: nobody could answer the class factory's failure box.
unset DISPLAY WAYLAND_DISPLAY
run() { bash "$wine_run" --prefix "$prefix" "$@" </dev/null; }
windows_path() {
    local p
    p=$(realpath "$1")
    echo "Z:${p//\//\\}"
}
trap 'bash "$wine_run" --prefix "$prefix" --shutdown' EXIT

run "$checker" version "$(windows_path "$dll")"
rm -rf "$work"
# One wineserver for all the runs below (it would otherwise stop and restart, with the
# prefix's services, between every two programs).
run cmd /c exit
WINEPREFIX=$(realpath -m "$prefix") "${WINESERVER:-wineserver}" -p </dev/null >/dev/null 2>&1 || true
for folder in "$work/plain" "$work/with blank"; do
    mkdir -p "$folder"
    cp "$dll" "$folder/Quillet.dll"
    target=$(windows_path "$folder/Quillet.dll")
    echo "--- $target"
    for pass in 1 2; do
        echo "regsvr32, pass $pass"
        run regsvr32 /s "$target"
        run "$checker" present "$target"
    done
    echo "class keys without the type library: creation fails without waiting on a box"
    run reg delete 'HKCR\TypeLib\{B4E07AB0-FA8D-47CE-BF36-F636AE4F2151}' /f >/dev/null
    run "$checker" creation-fails
    run regsvr32 /s "$target"
    run "$checker" present "$target"
    for pass in 1 2; do
        echo "regsvr32 /u, pass $pass"
        run regsvr32 /u /s "$target"
        run "$checker" absent
    done
done
echo "registration: all checks passed"

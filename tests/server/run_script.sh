#!/usr/bin/env bash
# Runs a .vbs or .js client with Wine's cscript; passes when cscript exits with 0 and the
# script's last line is "ALL OK" (a script that stops on an error prints no such line).
#   run_script.sh WINE_RUN PREFIX SCRIPT
set -euo pipefail
[[ $# -eq 3 ]] || { echo "usage: $0 WINE_RUN PREFIX SCRIPT" >&2; exit 2; }
script=$(realpath "$3")
rc=0
output=$(bash "$1" --prefix "$2" cscript //nologo "Z:${script//\//\\}" </dev/null 2>&1) || rc=$?
output=${output//$'\r'/}
printf '%s\n' "$output"
[[ $rc -eq 0 ]] || { echo "cscript exited with $rc" >&2; exit 1; }
[[ $(printf '%s\n' "$output" | tail -n 1) == "ALL OK" ]] || { echo "the script did not finish" >&2; exit 1; }

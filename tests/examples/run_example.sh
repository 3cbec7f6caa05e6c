#!/usr/bin/env bash
# Runs one program of examples/automation/ under Wine against the registered Quillet.dll
# (a .vbs or .js file with Wine's cscript, anything else as a Windows program) and
# compares what it prints, carriage returns removed, with its expected file.
#   run_example.sh WINE_RUN PREFIX EXPECTED PROGRAM
set -euo pipefail
[[ $# -eq 4 ]] || { echo "usage: $0 WINE_RUN PREFIX EXPECTED PROGRAM" >&2; exit 2; }
wine_run=$1 prefix=$2 expected=$3
program=$(realpath "$4")
# Wine takes its regional settings from the locale: the C locale is en-US, so numbers
# print with a decimal point whatever this machine's locale is.
export LC_ALL=C
case $program in
*.vbs | *.js) command=(cscript //nologo "Z:${program//\//\\}") ;;
*) command=("$program") ;;
esac
rc=0
output=$(bash "$wine_run" --prefix "$prefix" "${command[@]}" </dev/null 2>&1) || rc=$?
output=${output//$'\r'/}
# A script that stops on an error prints less than expected: the comparison catches it.
if ! diff -u "$expected" <(printf '%s\n' "$output"); then
    echo "$(basename "$program"): the output differs from $(basename "$expected") (above: - expected, + printed)" >&2
    exit 1
fi
[[ $rc -eq 0 ]] || { echo "$(basename "$program") exited with $rc" >&2; exit 1; }
echo "$(basename "$program"): output as expected"

#!/usr/bin/env bash
# Registers a Quillet.dll with Wine's regsvr32 in the given prefix.
#   register_server.sh WINE_RUN PREFIX QUILLET_DLL
set -euo pipefail
[[ $# -eq 3 ]] || { echo "usage: $0 WINE_RUN PREFIX QUILLET_DLL" >&2; exit 2; }
dll=$(realpath "$3")
bash "$1" --prefix "$2" regsvr32 /s "Z:${dll//\//\\}" </dev/null
echo "registered $dll"

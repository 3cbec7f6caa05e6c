#!/usr/bin/env bash
# The main job: installs what is missing, builds the native preset and runs the
# quillet command line evaluator on the demo's default expression and a few more.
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
echo "$ printf '1 + 2 * 3\\n7 / 2\\n(1 + 2\\nSqrt(-1)\\n' | quillet --batch"
printf '1 + 2 * 3\n7 / 2\n(1 + 2\nSqrt(-1)\n' | "$quillet" --batch

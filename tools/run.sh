#!/usr/bin/env bash
# The main job: installs what is missing, builds the native preset and runs the
# quillet command line tool on a sample expression (once cli/ provides it).
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

jobs=$(nproc 2>/dev/null || echo 2)

bash tools/setup.sh </dev/null
cmake --preset native </dev/null
cmake --build --preset native -j "$jobs" </dev/null

quillet=build/native/quillet
if [[ -x $quillet ]]; then
    # >>> PLACEHOLDER: the real invocation (variable values, options) is filled in later.
    echo "run.sh: placeholder: the quillet invocation is not written yet; it will be:"
    echo "  $quillet \"MyFunction(A, B) * Sqrt(Sin(1.34) + PI ^ 3.5 + 6%) / 3\" ..."
    # <<< PLACEHOLDER
else
    echo "run.sh: $quillet is not built yet (no cli/ sources); nothing to run."
fi

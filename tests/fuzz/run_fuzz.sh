#!/usr/bin/env bash
# Runs the libFuzzer target for a given time, from the seed corpus in the
# repository, with a time limit per input and a memory limit; prints the
# figures (executions, coverage, corpus) and keeps any finding.
#
#   bash tests/fuzz/run_fuzz.sh <quillet_fuzz> <seconds> [corpus-dir]
#
# New inputs go to corpus-dir (a scratch directory when none is given); the
# seeds are only read. A finding (crash, timeout, out of memory, a broken
# promise) is copied to build/fuzz/findings/ and fails the run.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/../.."
fuzzer=$1
seconds=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
corpus=${3:-$work/corpus}
mkdir -p "$corpus" "$work/artifacts"

rc=0
"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
    -dict=tests/fuzz/engine.dict -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
    "$corpus" tests/fuzz/corpus >"$work/log.txt" 2>&1 </dev/null || rc=$?

grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)' "$work/log.txt" || true
grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$work/log.txt" || true
echo "corpus: $(find "$corpus" -type f | wc -l) inputs in $corpus"
if [[ $rc -ne 0 ]] || compgen -G "$work/artifacts/*" >/dev/null; then
    mkdir -p build/fuzz/findings
    cp "$work/artifacts/"* build/fuzz/findings/ 2>/dev/null || true
    grep -v -E '^#[0-9]+[[:space:]]+(NEW|REDUCE|pulse)' "$work/log.txt" | tail -60
    echo "run_fuzz.sh: the fuzzer found a fault (exit $rc); inputs kept in build/fuzz/findings/" >&2
    exit 1
fi

#!/usr/bin/env bash
# quillet --csv against mawk and Miller on one generated file: ROWS rows of
# three numeric columns a (a price, two decimals), b (a whole quantity) and c
# (a percentage, one decimal), the formula a * b * (1 + c%), every output
# holding the input's columns and the result. Each tool runs RUNS times,
# interleaved; the best wall-clock time of each counts. Prints the times and
# the ratios against the targets: quillet at most mawk's time and at most a
# third of Miller's. Not part of the test command (the machines are shared:
# compare figures of one run).
#
#   bash bench/csv_bench.sh [PATH/TO/quillet] [ROWS] [RUNS]
#   (defaults: build/native/quillet, 1000000, 3)
set -euo pipefail

quillet=${1:-build/native/quillet}
rows=${2:-1000000}
runs=${3:-3}

missing=0
for tool in mawk mlr; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        package=$tool
        [[ $tool == mlr ]] && package=miller
        echo "csv_bench.sh: $tool is not installed; install it with: apt-get install $package" >&2
        missing=1
    fi
done
if [[ ! -x $quillet ]]; then
    echo "csv_bench.sh: no quillet at $quillet (build it: cmake --preset native && cmake --build --preset native)" >&2
    missing=1
fi
((missing == 0)) || exit 2

tmp=$(mktemp -d "${TMPDIR:-/tmp}/quillet-csv-bench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

mawk -v rows="$rows" 'BEGIN {
    srand(1)
    print "a,b,c"
    for (i = 0; i < rows; i++) printf "%.2f,%d,%.1f\n", rand() * 1000, 1 + int(rand() * 100), rand() * 25
}' >"$tmp/in.csv"
echo "input: $rows rows, $(wc -c <"$tmp/in.csv") bytes"

run_quillet() { "$quillet" --csv "$tmp/in.csv" 'a * b * (1 + c%)' >"$tmp/quillet.csv"; }
run_mawk() { mawk -F, 'NR>1{printf "%s,%s,%s,%.15g\n", $1, $2, $3, $1*$2*(1+$3/100)}' "$tmp/in.csv" >"$tmp/mawk.csv"; }
run_miller() { mlr --icsv --ocsv put '$result = $a * $b * (1 + $c / 100)' "$tmp/in.csv" >"$tmp/miller.csv"; }

# Milliseconds of wall-clock time the command took.
milliseconds() {
    local start end
    start=$(date +%s%N)
    "$@"
    end=$(date +%s%N)
    echo $(((end - start) / 1000000))
}

declare -A best
for ((run = 1; run <= runs; run++)); do
    for tool in quillet mawk miller; do
        ms=$(milliseconds "run_$tool")
        if [[ -z ${best[$tool]:-} ]] || ((ms < best[$tool])); then best[$tool]=$ms; fi
    done
done

# The three wrote the same table: every row, the same results to 1e-9.
quillet_lines=$(wc -l <"$tmp/quillet.csv")
if ((quillet_lines != rows + 1)) || (($(wc -l <"$tmp/mawk.csv") != rows)) || (($(wc -l <"$tmp/miller.csv") != rows + 1)); then
    echo "csv_bench.sh: the outputs differ in length" >&2
    exit 1
fi
if ! tail -n +2 "$tmp/quillet.csv" | paste -d, - "$tmp/mawk.csv" <(tail -n +2 "$tmp/miller.csv") |
    mawk -F, '{ for (k = 8; k <= 12; k += 4) { d = $4 - $k; if (d < 0) d = -d; m = $4 < 0 ? -$4 : $4
                if (d > 1e-9 * (m > 1 ? m : 1)) { print "row " NR ": " $0; exit 1 } } }' >&2; then
    echo "csv_bench.sh: the results differ" >&2
    exit 1
fi

ratio() { mawk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { mawk -v r="$1" -v limit="$2" 'BEGIN { print (r <= limit ? "met" : "MISSED") }'; }
q_mawk=$(ratio "${best[quillet]}" "${best[mawk]}")
q_miller=$(ratio "${best[quillet]}" "${best[miller]}")
printf '%-8s %8s ms\n' quillet "${best[quillet]}" mawk "${best[mawk]}" miller "${best[miller]}"
printf '  %-6s quillet/mawk   %s (limit 1.00)\n' "$(verdict "$q_mawk" 1)" "$q_mawk"
printf '  %-6s quillet/miller %s (limit 0.33)\n' "$(verdict "$q_miller" 0.3333)" "$q_miller"

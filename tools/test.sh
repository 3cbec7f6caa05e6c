#!/usr/bin/env bash
# Runs every Quillet test: installs what is missing, then for each of the native,
# native-asan, win64 and win32 presets configures, builds and runs ctest (win64 under
# Wine, win32 under 32-bit Wine through qemu-i386 user-mode emulation); then writes the
# Windows releases (tools/package.sh) and tests them (tests/package/test_package.sh), and
# fuzzes the engine for a minute. Stops at the first failure with a non-zero exit code.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD

jobs=$(nproc 2>/dev/null || echo 2)
start=$(date +%s)
summary=()
tests_passed=0
tests_failed=0
current=""
log_dir=$(mktemp -d "${TMPDIR:-/tmp}/quillet-test.XXXXXX")

elapsed() {
    local s=$(($(date +%s) - $1))
    printf '%dm%02ds' $((s / 60)) $((s % 60))
}

print_summary() {
    local rc=$1 line
    echo
    echo "================================ Quillet test summary ================================"
    for line in "${summary[@]}"; do
        echo "  $line"
    done
    if [[ $rc -ne 0 && -n $current ]]; then
        echo "  FAILED  $current"
    fi
    echo "  total elapsed: $(elapsed "$start")"
    if [[ $rc -eq 0 ]]; then
        echo "  result: ALL OK"
    else
        echo "  result: FAILED (exit code $rc)"
    fi
    echo "======================================================================================"
    echo "tests: $tests_passed passed, $tests_failed failed"
}

on_exit() {
    local rc=$?
    # Never leave a wineserver (and its services) behind for the private prefixes.
    if [[ -d build/win64/wine-prefix ]]; then
        bash cmake/wine-run.sh --prefix "$root/build/win64/wine-prefix" --shutdown || true
    fi
    if [[ -d build/win32/wine-prefix ]]; then
        bash cmake/wine-run.sh --win32 --prefix "$root/build/win32/wine-prefix" --shutdown || true
    fi
    print_summary "$rc"
    rm -rf "$log_dir"
    exit "$rc"
}
trap on_exit EXIT

# step <label> <command...>: runs one step, records it in the summary.
step() {
    local label=$1 t0
    shift
    current=$label
    t0=$(date +%s)
    echo
    echo "==> $label"
    "$@"
    summary+=("ok      $label ($(elapsed "$t0"))")
    current=""
}

# Runs ctest for a preset and adds its counts to the totals.
run_ctest() {
    local preset=$1 log="$log_dir/ctest-$1.log" rc=0 counts failed total
    ctest --preset "$preset" --output-on-failure -j "$jobs" </dev/null 2>&1 | tee "$log" || rc=$?
    counts=$(grep -Eo '[0-9]+ tests? failed out of [0-9]+' "$log" | tail -1 || true)
    if [[ -n $counts ]]; then
        failed=${counts%% *}
        total=${counts##* }
        tests_failed=$((tests_failed + failed))
        tests_passed=$((tests_passed + total - failed))
    elif [[ $rc -eq 0 ]]; then
        echo "test.sh: ctest --preset $preset reported no test results" >&2
        rc=1
    fi
    return "$rc"
}

step "setup (tools/setup.sh)" bash tools/setup.sh </dev/null

for preset in native native-asan win64 win32; do
    step "$preset: configure" cmake --preset "$preset" </dev/null
    step "$preset: build" cmake --build --preset "$preset" -j "$jobs" </dev/null
    step "$preset: ctest" run_ctest "$preset"
done

# The Windows releases: dist/ from the two Windows builds, then the packages tested the
# way users deploy them (each test in a fresh Wine prefix).
run_package_tests() {
    local log="$log_dir/package-tests.log" rc=0 count
    bash tests/package/test_package.sh </dev/null 2>&1 | tee "$log" || rc=$?
    count=$(grep -c '^--- ' "$log" || true)
    if [[ $rc -eq 0 ]]; then
        tests_passed=$((tests_passed + count))
    else
        tests_passed=$((tests_passed + count - 1))
        tests_failed=$((tests_failed + 1))
    fi
    return "$rc"
}
step "package: tools/package.sh" bash tools/package.sh </dev/null
step "package: tests/package/test_package.sh" run_package_tests

# The engine under libFuzzer (clang, sanitizers): a short run from the seed corpus.
step "fuzz: configure" cmake --preset fuzz </dev/null
step "fuzz: build" cmake --build --preset fuzz -j "$jobs" </dev/null
step "fuzz: 60 s run" bash tests/fuzz/run_fuzz.sh build/fuzz/quillet_fuzz 60 </dev/null


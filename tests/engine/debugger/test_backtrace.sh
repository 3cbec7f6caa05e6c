#!/usr/bin/env bash
# A debugger's backtrace from a fault in machine code (or a built-in it called)
# passes through the machine code to its callers: gdb reads the engine's
# description of the code through its JIT interface.
# Usage: test_backtrace.sh PROGRAM
set -euo pipefail
program=$1
out=$(gdb -nx -batch -ex run -ex bt "$program" 2>&1 </dev/null || true)
fail() {
    echo "FAIL: $1"
    echo "$out"
    exit 1
}
grep -q "SIGFPE" <<<"$out" || fail "the program did not stop on SIGFPE"
grep -q "quillet_machine_code" <<<"$out" || fail "the backtrace does not name the machine code"
grep -q "in ?? ()" <<<"$out" && fail "the backtrace has frames the debugger guessed"
grep -q "ReadResultInMachineCode" <<<"$out" || fail "the backtrace does not reach the reader"
grep -qE "in main \(" <<<"$out" || fail "the backtrace does not reach main"
echo "ok: the backtrace runs from the machine code to main"

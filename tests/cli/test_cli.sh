#!/usr/bin/env bash
# End-to-end checks of the quillet command-line evaluator.
#
#   tests/cli/test_cli.sh PATH/TO/quillet
#
# Every case runs the program once and compares standard output, standard
# error and the exit status. A failing case prints one line naming the line
# of this file that holds it; the last line is "N passed, M failed", and the
# script exits non-zero when any case failed.
set -u
export LC_ALL=C

if [ $# -ne 1 ] || [ ! -x "$1" ]; then
    echo "usage: $0 PATH/TO/quillet" >&2
    exit 2
fi
QUILLET=$1

TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

passed=0
failed=0

# The line of this file that holds the case: the top-level call of the
# check, whether made directly or through view_row.
row_line() { echo "${BASH_LINENO[${#BASH_LINENO[@]} - 2]}"; }

fail() {
    failed=$((failed + 1))
    echo "FAIL line $1: $2"
}

# The locale that quillet runs under (this script itself stays in C).
QUILLET_LOCALE=C

# Runs quillet with the arguments, standard input from $TMP/in (empty unless
# a batch check wrote it); leaves $TMP/out, $TMP/err and $rc. Whatever the
# case, nothing it prints may hold a carriage return.
run() {
    env LC_ALL="$QUILLET_LOCALE" "$QUILLET" "$@" <"$TMP/in" >"$TMP/out" 2>"$TMP/err"
    rc=$?
    if LC_ALL=C grep -q $'\r' "$TMP/out" "$TMP/err"; then
        fail "$(row_line)" "quillet $(describe "$@")printed a carriage return"
    fi
}

describe() { printf '%q ' "$@"; }

# The program printed exactly the lines given (each with its newline).
same_output() {
    if [ $# -eq 0 ]; then : >"$TMP/want"; else printf '%s\n' "$@" >"$TMP/want"; fi
    cmp -s "$TMP/want" "$TMP/out"
}

# expect_out EXPECTED ARG...: status 0, EXPECTED and a newline on standard
# output, nothing on standard error.
expect_out() {
    local line expected=$1
    line=$(row_line)
    shift
    : >"$TMP/in"
    run "$@"
    if [ "$rc" -ne 0 ] || ! same_output "$expected" || [ -s "$TMP/err" ]; then
        fail "$line" "quillet $(describe "$@")-> status $rc, out '$(cat "$TMP/out")', err '$(head -c 300 "$TMP/err")'; want '$expected'"
    else
        passed=$((passed + 1))
    fi
}

# expect_error CODE POS ARG...: status 2, nothing on standard output,
# "error CODE POS" on the first line of standard error and a message after it.
expect_error() {
    local line code=$1 pos=$2
    line=$(row_line)
    shift 2
    : >"$TMP/in"
    run "$@"
    local first second
    first=$(sed -n 1p "$TMP/err")
    second=$(sed -n 2p "$TMP/err")
    if [ "$rc" -ne 2 ] || [ -s "$TMP/out" ] || [ "$first" != "error $code $pos" ] || [ -z "$second" ]; then
        fail "$line" "quillet $(describe "$@")-> status $rc, out '$(cat "$TMP/out")', err '$(head -c 300 "$TMP/err")'; want status 2, 'error $code $pos' and a message"
    else
        passed=$((passed + 1))
    fi
}

# expect_message MESSAGE ARG...: a failure (status 2) whose standard error is
# exactly the "error CODE POS" line followed by MESSAGE (which may span lines).
expect_message() {
    local line message=$1
    line=$(row_line)
    shift
    : >"$TMP/in"
    run "$@"
    local rest
    rest=$(tail -n +2 "$TMP/err")
    if [ "$rc" -ne 2 ] || [ "$rest" != "$message" ]; then
        fail "$line" "quillet $(describe "$@")-> status $rc, message '$rest'; want '$message'"
    else
        passed=$((passed + 1))
    fi
}

# expect_usage ARG...: status 1, nothing on standard output, the usage text
# on standard error.
expect_usage() {
    local line
    line=$(row_line)
    : >"$TMP/in"
    run "$@"
    if [ "$rc" -ne 1 ] || [ -s "$TMP/out" ] || ! grep -q '^Usage: quillet' "$TMP/err"; then
        fail "$line" "quillet $(describe "$@")-> status $rc, out '$(cat "$TMP/out")'; want status 1 and the usage text on standard error"
    else
        passed=$((passed + 1))
    fi
}

# expect_batch INPUT ARG... -- LINE...: INPUT (bytes, as printf %s writes
# them) on standard input; exactly the LINEs on standard output, nothing on
# standard error, and status 2 when any LINE is an error line, 0 otherwise.
expect_batch() {
    local line input=$1 want_rc=0 want
    line=$(row_line)
    shift
    local args=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do
        args+=("$1")
        shift
    done
    shift
    for want in "$@"; do
        case $want in error$'\t'*) want_rc=2 ;; esac
    done
    printf '%s' "$input" >"$TMP/in"
    run "${args[@]}"
    if [ "$rc" -ne "$want_rc" ] || ! same_output "$@" || [ -s "$TMP/err" ]; then
        fail "$line" "quillet $(describe "${args[@]}")< $(describe "$input")-> status $rc, out $(describe "$(cat "$TMP/out")"), err '$(head -c 300 "$TMP/err")'; want status $want_rc, $(describe "$@")"
    else
        passed=$((passed + 1))
    fi
}

# ---------------------------------------------------------------------------
# Views. One row per expression, one column per view; "!" marks a view whose
# conversion fails (error 16384 -1, status 2).
VIEWS=(string integer int64 float currency boolean hex octal kind)
view_row() {
    local expr=$1
    shift
    local wants=("$@") i
    for i in "${!VIEWS[@]}"; do
        if [ "${wants[$i]}" = "!" ]; then
            expect_error 16384 -1 --as "${VIEWS[$i]}" -- "$expr"
        else
            expect_out "${wants[$i]}" --as "${VIEWS[$i]}" -- "$expr"
        fi
    done
}

#        EXPR            string             integer int64             float                   currency          boolean hex               octal                   kind
view_row "2.5"           2.5                2       2                 2.5                     2.5               True    2                 2                       Double
view_row "3.5"           3.5                4       4                 3.5                     3.5               True    4                 4                       Double
view_row "-0.5"          -0.5               0       0                 -0.5                    -0.5              True    0                 0                       Double
view_row "255"           255                255     255               255                     255               True    FF                377                     Integer
view_row "255.5"         255.5              256     256               255.5                   255.5             True    100               400                     Double
view_row "-1"            -1                 -1      -1                -1                      -1                True    FFFFFFFFFFFFFFFF  1777777777777777777777  Integer
view_row "0"             0                  0       0                 0                       0                 False   0                 0                       Byte
view_row "True"          True               -1      -1                -1                      -1                True    FFFFFFFFFFFFFFFF  1777777777777777777777  Boolean
view_row "1 = 2"         False              0       0                 0                       0                 False   0                 0                       Boolean
view_row "1/3"           0.333333333333333  0       0                 0.33333333333333331     0.3333            True    0                 0                       Double
view_row "2/3"           0.666666666666667  1       1                 0.66666666666666663     0.6667            True    1                 1                       Double
view_row "1.23456"       1.23456            1       1                 1.2345600000000001      1.2346            True    1                 1                       Double
view_row "0.1 + 0.2"     0.3                0       0                 0.30000000000000004     0.3               True    0                 0                       Double
view_row "-12.25"        -12.25             -12     -12               -12.25                  -12.25            True    FFFFFFFFFFFFFFF4  1777777777777777777764  Double
view_row "1.5e-5"        1.5E-5             0       0                 1.5e-05                 0                 True    0                 0                       Double
view_row "3e9"           3000000000         !       3000000000        3000000000              3000000000        True    B2D05E00          26264057000             Double
view_row "3000000000"    3000000000         !       3000000000        3000000000              3000000000        True    B2D05E00          26264057000             Int64
view_row "1e14"          100000000000000    !       100000000000000   100000000000000         100000000000000   True    5AF3107A4000      2657142036440000        Double
view_row "1e15"          1E15               !       1000000000000000  1000000000000000        !                 True    38D7EA4C68000     34327724461500000       Double
view_row "1e20"          1E20               !       !                 1e+20                   !                 True    !                 !                       Double
view_row "ArcTanh(1)"    INF                !       !                 inf                     !                 True    !                 !                       Double
view_row "-ArcTanh(1)"   -INF               !       !                 -inf                    !                 True    !                 !                       Double

# The text 0 alone is read as the Byte 0 (its own rule in the scanner); in
# a longer text it is an Integer.
expect_out Integer              --as kind "0 + 0"

# The default view is the string view.
expect_out 7                    "1 + 2 * 3"
expect_out 3.5                  "7/2"
expect_out Double               --as kind "7/2"
expect_out Double               --as kind "2147483647 + 1"
expect_out 2147483648           "2147483647 + 1"
expect_out FFFFFFFFFFFFFFFF     --as hex -- -1
expect_out 377                  --as octal 255
expect_out 0.33333333333333331  --as float "1/3"
expect_out 3.14159265358979     "Pi"
expect_out 3.1415926535897931   --as float "pi"
expect_out 3                    "Sqrt(9)"
expect_error 16384 -1           --as integer 3e9
expect_message "Overflow while converting variant of type (Double) into type (Integer)" --as integer 3e9
# Options in either spelling; the last --as wins.
expect_out 2.5                  --as=float 2.5
expect_out Double               --as float --as kind 2.5

# ---------------------------------------------------------------------------
# Engine errors: the code and position of the engine, status 2.
#            CODE  POS  ARG...
expect_error 2     3    "(1+2"
expect_error 2     2    "(1+"
expect_error 4     2    "1 # 2"
expect_error 9     -1   ""
expect_error 9     -1   "   "
expect_error 4097  -1   "x + 1"
expect_error 4099  -1   "1 div 0"
expect_error 4103  -1   "1/0"
expect_error 4104  -1   "1e308 * 10"
expect_error 4106  0    "Sqrt(-1)"
# The engine's own message follows the first line, its CR LF line break
# written as a newline.
expect_message $'Unmatched (), missing \')\'.\nPos: 3' "(1+2"
expect_message "Variable 'x' was not assigned." "x + 1"
expect_message "Execute funtion 'Sqrt' error." "Sqrt(-1)"
# What the message echoes of the input shows control bytes and bytes outside
# well-formed UTF-8 as \xHH; the engine's own text stays as it is.
expect_message $'Invalid character \'\\x01\'.\nPos: 2'        $'1 \x01 2'
expect_message $'Invalid character \'\\x0D\'.\nPos: 3'        $'1 +\r'
expect_message $'Invalid character \'\\x0A\'.\nPos: 3'        $'1 +\n'
expect_message $'Invalid character \'\\x7F\'.\nPos: 2'        $'1 \x7f 2'
expect_message $'Invalid character \'\\xE2\'.\nPos: 2'        $'1 \xe2\x82\xac'
expect_message $'Invalid identifier name \'\\xC3\'.\nPos: 0'  $'\xc3\xa9'
expect_message $'Function \'\\x1B\' was not defined.\nPos: 0' $'\x1b(1)'
# So do the command-line texts that a message repeats; valid UTF-8 stays.
run --as $'\xc3\xa9' 1
if [ "$rc" -eq 1 ] && [ "$(sed -n 1p "$TMP/err")" = "quillet: unknown view 'é'" ]; then
    passed=$((passed + 1))
else fail $LINENO "--as é -> status $rc, err '$(sed -n 1p "$TMP/err")'"; fi
run --as $'\xe9\x07' 1
if [ "$rc" -eq 1 ] && [ "$(sed -n 1p "$TMP/err")" = "quillet: unknown view '\xE9\x07'" ]; then
    passed=$((passed + 1))
else fail $LINENO "--as with invalid bytes -> status $rc, err '$(sed -n 1p "$TMP/err")'"; fi
expect_message "cannot read the value of x from '1 \\x07': error 4 at 2: Invalid character '\\x07'. Pos: 2" \
    "x" $'x=1 \x07'

# ---------------------------------------------------------------------------
# Hints: after an engine error whose text shows a common mistake, one more
# line, "hint: ...", on standard error; the error lines stay as they were.
# The rows come from the table itself (--hints: EXAMPLE, a tab, the hint), so
# every hint is tried with its own example.
T=$'\t'
# expect_hint HINT ARG...: status 2, nothing on standard output, an
# "error CODE POS" line, the message, and "hint: HINT" as the last line.
expect_hint() {
    local line hint=$1
    line=$(row_line)
    shift
    : >"$TMP/in"
    run "$@"
    if [ "$rc" -ne 2 ] || [ -s "$TMP/out" ] || ! sed -n 1p "$TMP/err" | grep -Eq '^error [0-9]+ -?[0-9]+$' ||
        [ "$(tail -n 1 "$TMP/err")" != "hint: $hint" ] || [ "$(grep -c '^hint: ' "$TMP/err")" -ne 1 ]; then
        fail "$line" "quillet $(describe "$@")-> status $rc, err '$(cat "$TMP/err")'; want the hint '$hint'"
    else
        passed=$((passed + 1))
    fi
}
# expect_no_hint ARG...: a failure (status 2) without a hint line.
expect_no_hint() {
    local line
    line=$(row_line)
    : >"$TMP/in"
    run "$@"
    if [ "$rc" -ne 2 ] || grep -q '^hint: ' "$TMP/err"; then
        fail "$line" "quillet $(describe "$@")-> status $rc, err '$(cat "$TMP/err")'; want a failure without a hint"
    else
        passed=$((passed + 1))
    fi
}
: >"$TMP/in"
run --hints
cp "$TMP/out" "$TMP/hints"
if [ "$rc" -eq 0 ] && [ ! -s "$TMP/err" ] && [ "$(wc -l <"$TMP/hints")" -ge 6 ]; then
    passed=$((passed + 1))
else fail $LINENO "--hints -> status $rc, $(wc -l <"$TMP/hints") lines"; fi
while IFS=$'\t' read -r example hint; do
    expect_hint "$hint" -- "$example"
done <"$TMP/hints"
# The hint an example's row gives, by the example.
hint_of() { awk -F'\t' -v example="$1" '$1 == example { print $2 }' "$TMP/hints"; }
# Other shapes of the same mistakes.
#          the row's example   EXPR
for row in "3,5 * 2       ~~ 1 + 2,25" \
           "3,5 * 2       ~~ Sqrt(2,5)" \
           "2 ** 10       ~~ 2**10" \
           "10 % 3        ~~ x %y" \
           "10 % 3        ~~ 10 % (3)" \
           "\"abc\"       ~~ x = 'a'" \
           "sqrt 16       ~~ Sin + 1" \
           "sqrt 16       ~~ 2 * LN 5" \
           "log(100)      ~~ LOG(100)" \
           "log(100)      ~~ 2 * Log (8)" \
           "mod(7, 3)     ~~ MOD 3"; do
    example=$(echo "${row%%~~*}" | sed 's/ *$//') expr=${row#*~~ }
    hint=$(hint_of "$example")
    if [ -z "$hint" ]; then fail $LINENO "--hints has no row '$example'"; continue; fi
    expect_hint "$hint" -- "$expr"
done
# Correct expressions next to the mistakes succeed, so they get no hint
# (expect_out wants standard error empty).
expect_out 7                    "3.5 * 2"
expect_out 5                    "Max(3,5)"
expect_out 1024                 "2 ^ 10"
expect_out 1                    "10 MOD 3"
expect_out 3.1                  "10% + 3"
expect_out 4                    "Sqrt(16)"
expect_out 5                    "Mean(2, 4, 9)"
expect_out 2                    "Log10(100)"
expect_out 1024                 "Pow(2, 10)"
expect_out 1                    "x MOD y" x=7 y=3
# Failures that show none of the mistakes: no hint.
expect_no_hint                  "1/0"
expect_no_hint                  "x + 1"
expect_no_hint                  "(1+2"
expect_no_hint                  "Sqrt(-1)"
expect_no_hint                  "Sqrt()"
expect_no_hint                  "Sqrt(1, 2)"
expect_no_hint                  "Foo(1)"
expect_no_hint                  "2 pi"
expect_no_hint                  "7 mod"
expect_no_hint                  "1 # 2"
expect_no_hint                  "1 +"
# Only the expression's own errors: not a VALUE that cannot be read, not a
# view that cannot convert; and never in batch mode, whose output programs read.
expect_no_hint                  "x" "x=3,5"
expect_no_hint                  --as integer "2 ^ 40"
expect_batch $'3,5\n2 ** 3\n' --batch -- \
    "error${T}4${T}1${T}Invalid character ','.\\r\\nPos: 1" \
    "error${T}4${T}3${T}Invalid character '*'.\\r\\nPos: 3"
# The documents list the same hints: docs/automation.md as a table (backticks
# aside), and docs/functions.md's "Looking for" table names every name that
# fails in Quillet and has a hint (and nothing else has one).
awk -F'|' '/^\| If you wrote \| You meant \|/ { table = 1; getline; next }
           table && /^\|/ { wrote = $2; meant = $3; gsub(/`/, "", wrote); gsub(/`/, "", meant)
                            gsub(/^ +| +$/, "", wrote); gsub(/^ +| +$/, "", meant); print wrote "\t" meant; next }
           table { exit }' docs/automation.md >"$TMP/doc-hints"
if [ -s "$TMP/doc-hints" ] && cmp -s "$TMP/doc-hints" "$TMP/hints"; then
    passed=$((passed + 1))
else fail $LINENO "docs/automation.md's hint table differs from --hints: $(diff "$TMP/doc-hints" "$TMP/hints" | head -6)"; fi
awk -F'|' '/^\| Looking for \|/ { table = 1; getline; next }
           table && /^\|/ { cell = $2; while (match(cell, /`[A-Za-z_][A-Za-z0-9_]*`/)) {
                                 print tolower(substr(cell, RSTART + 1, RLENGTH - 2)); cell = substr(cell, RSTART + RLENGTH) }
                             next }
           table { exit }' docs/functions.md | sort -u >"$TMP/looked-for"
sed -nE 's/^([A-Za-z_][A-Za-z0-9_]*)\(.*/\1/p' "$TMP/hints" | tr 'A-Z' 'a-z' | sort -u >"$TMP/hinted"
: >"$TMP/failing"
while read -r name; do
    : >"$TMP/in"
    run "$name(1)"
    # Fails as an unknown function, or as an operator word, at the name.
    case $(sed -n 1p "$TMP/err") in "error 8 0" | "error 4 0") echo "$name" >>"$TMP/failing" ;; esac
done <"$TMP/looked-for"
if [ -s "$TMP/hinted" ] && cmp -s "$TMP/failing" "$TMP/hinted"; then
    passed=$((passed + 1))
else fail $LINENO "names failing in the 'Looking for' table of docs/functions.md vs hinted names: $(diff "$TMP/failing" "$TMP/hinted" | head -6)"; fi

# ---------------------------------------------------------------------------
# Variables: each VALUE is an expression of its own, assigned in order.
expect_out 42                   "x + 1" x=41
expect_out 42                   "x * y" x=6 y=7
expect_out 42                   "X + 1" x=41
expect_out 42                   "Width + 1" wIDTH=41
expect_out 5                    "x" "x=2 + 3"
expect_out 2                    "x" x=1 x=2
expect_out -4                   "x" "x=-4"
expect_out 0.5                  "x" "x=1/2"
expect_out Integer              --as kind "x" x=7
expect_out Double               --as kind "x" x=7/2
expect_out Boolean              --as kind "x" x=True
expect_out Int64                --as kind "x" x=3000000000
expect_out 9007199254740993     "x" x=9007199254740993
# Split at the first "=": the VALUE "1=1" is the comparison, True.
expect_out True                 "x" "x=1=1"
# A NAME that the expression does not use is added and changes nothing.
expect_out 2                    "1 + 1" z=5
expect_out 43                   "x + 1" y=0 x=42
# An unassigned variable is the engine's error.
expect_error 4097 -1            "x + y" x=1
expect_message "Variable 'y' was not assigned." "x + y" x=1
# A VALUE that cannot be read is another failure (16384 -1) ...
expect_error 16384 -1           "x" "x=(1+"
expect_error 16384 -1           "x" "x="
expect_error 16384 -1           "x" "x=y"
expect_error 16384 -1           "x" "x=1/0"
# ... but the expression is compiled first, so its own error comes first.
expect_error 2 3                "(1+2" "x=(1+"

# ---------------------------------------------------------------------------
# 64-bit integers in function arguments: converted to Double unless --int64.
expect_out 9007199254740992     "Round(9007199254740993)"
expect_out 9007199254740993     --int64 "Round(9007199254740993)"
expect_out 9007199254740993     --int64 "Round(x)" x=9007199254740993
expect_out 9007199254740992     "Round(x)" x=9007199254740993

# ---------------------------------------------------------------------------
# "--" ends the options, so an expression may start with "-"; after the
# expression every argument is NAME=VALUE.
expect_out -2                   -- -3+1
expect_out -0.5                 --as float -- -0.5
expect_out 42                   -- -x x=-42
expect_error 4097 -1            -- --version
expect_error 4097 -1            -- --as
expect_usage                    -3+1
expect_usage                    1 --
expect_usage                    1 --as
expect_usage                    "x" x

# ---------------------------------------------------------------------------
# Usage errors: status 1, the usage text on standard error.
expect_usage
expect_usage                    --as
expect_usage                    --as bogus 1
expect_usage                    --as STRING 1
expect_usage                    --bogus 1
expect_usage                    --int64
expect_usage                    --seed
expect_usage                    --seed -1 1
expect_usage                    --seed 4294967296 1
expect_usage                    --seed 99999999999999999999 1
expect_usage                    --seed abc 1
expect_usage                    --seed "" 1
expect_usage                    --seed +5 1
expect_usage                    --seed " 5" 1
expect_usage                    --seed 5x 1
expect_usage                    --seed 1.0 1
expect_usage                    "x" =5
expect_usage                    "x" x=1 =5
expect_usage                    --batch 1+1
expect_usage                    --batch --as float
expect_usage                    --as float --batch

# --help and --version: standard output, status 0.
: >"$TMP/in"
run --help
if [ "$rc" -eq 0 ] && grep -q '^Usage: quillet' "$TMP/out" && [ ! -s "$TMP/err" ]; then
    passed=$((passed + 1))
else fail $LINENO "--help -> status $rc"; fi
run --version
if [ "$rc" -eq 0 ] && grep -Eq '^quillet [0-9]+\.[0-9]+\.[0-9]+$' "$TMP/out" && [ "$(wc -l <"$TMP/out")" -eq 1 ]; then
    passed=$((passed + 1))
else fail $LINENO "--version -> status $rc, out '$(cat "$TMP/out")'"; fi

# ---------------------------------------------------------------------------
# Random numbers. The process starts with seed 0 and each draw advances it
# (seed := seed * 134775813 + 1 mod 2^32, value seed / 2^32): from 0 the
# first draw is 1/2^32, from 1 it is 134775814/2^32.
expect_out 2.3283064365386963e-10 --as float "Random()"
expect_out 2.3283064365386963e-10 --seed 0 --as float "Random()"
expect_out 0.031379939522594213   --seed 1 --as float "Random()"
expect_out 0.031379939522594213   --seed=1 --as float "Random()"
expect_out 0                      --seed 0 "Random(10)"
expect_out 0.96862006094306707    --seed 4294967295 --as float "Random()"
# The same seed gives the same numbers, another seed others.
: >"$TMP/in"
run --seed 123456789 --as float "Random() + Random()"
first=$(cat "$TMP/out")
run --seed 123456789 --as float "Random() + Random()"
again=$(cat "$TMP/out")
run --seed 987654321 --as float "Random() + Random()"
other=$(cat "$TMP/out")
if [ -n "$first" ] && [ "$first" = "$again" ] && [ "$first" != "$other" ]; then
    passed=$((passed + 1))
else fail $LINENO "--seed reproducibility: '$first', '$again', '$other'"; fi
# In batch mode the seed is set once: each line draws the next number.
expect_batch $'Random()\nRandom()\n' --seed 0 --batch -- \
    $'ok\tDouble\t2.3283064365387E-10\t2.3283064365386963e-10' \
    $'ok\tDouble\t0.0313799395225942\t0.031379939522594213'

# ---------------------------------------------------------------------------
# Batch mode: one line out per line in, texts escaped.
T=$'\t'
expect_batch $'1 + 2 * 3\n' --batch -- "ok${T}Integer${T}7${T}7"
expect_batch $'7/2\n1/3\n' --batch -- \
    "ok${T}Double${T}3.5${T}3.5" \
    "ok${T}Double${T}0.333333333333333${T}0.33333333333333331"
expect_batch $'True\n3000000000\n1e20\n' --batch -- \
    "ok${T}Boolean${T}True${T}-1" \
    "ok${T}Int64${T}3000000000${T}3000000000" \
    "ok${T}Double${T}1E20${T}1e+20"
expect_batch $'ArcTanh(1)\n' --batch -- "ok${T}Double${T}INF${T}inf"
# Errors, with CR LF and backslash escaped in the message.
expect_batch $'(1+2\n' --batch -- "error${T}2${T}3${T}Unmatched (), missing ')'.\\r\\nPos: 3"
expect_batch $'1 \\ 2\n' --batch -- "error${T}4${T}2${T}Invalid character '\\\\'.\\r\\nPos: 2"
expect_batch $'x + 1\n' --batch -- "error${T}4097${T}-1${T}Variable 'x' was not assigned."
expect_batch $'1/0\n' --batch -- "error${T}4103${T}-1${T}Floating point division by zero"
expect_batch $'Sqrt(-1)\n' --batch -- "error${T}4106${T}0${T}Execute funtion 'Sqrt' error."
# Empty and blank lines are the engine's "empty" error; they still get a line.
expect_batch $'\n  \n1\n\n' --batch -- \
    "error${T}9${T}-1${T}Expression is empty." \
    "error${T}9${T}-1${T}Expression is empty." \
    "ok${T}Integer${T}1${T}1" \
    "error${T}9${T}-1${T}Expression is empty."
# A trailing CR is stripped; a last line without a newline is read too.
expect_batch $'1 + 1\r\n2 + 2\r\n3' --batch -- \
    "ok${T}Integer${T}2${T}2" \
    "ok${T}Integer${T}4${T}4" \
    "ok${T}Integer${T}3${T}3"
# A tab inside the expression is a blank to the engine.
expect_batch $'1\t+\t1\n' --batch -- "ok${T}Integer${T}2${T}2"
# Each line has a fresh engine: an error does not disturb the next line.
expect_batch $'(1\n5\n' --batch -- \
    "error${T}2${T}1${T}Unmatched (), missing ')'.\\r\\nPos: 1" \
    "ok${T}Integer${T}5${T}5"
# No input, no output.
expect_batch '' --batch --
# --int64 applies to every line.
expect_batch $'Round(9007199254740993)\n' --batch -- \
    "ok${T}Int64${T}9007199254740992${T}9007199254740992"
expect_batch $'Round(9007199254740993)\n' --int64 --batch -- \
    "ok${T}Int64${T}9007199254740993${T}9007199254740992"
# NAME=VALUE assignments apply to every line, each line in a fresh engine;
# a NAME a line does not use is added there and changes nothing.
expect_batch $'x * y\nx + 1\n2\ny - x\n' --batch x=6 y=7 -- \
    "ok${T}Integer${T}42${T}42" \
    "ok${T}Integer${T}7${T}7" \
    "ok${T}Integer${T}2${T}2" \
    "ok${T}Integer${T}1${T}1"
expect_batch $'x\nx + z\n' --batch x=3000000000 -- \
    "ok${T}Int64${T}3000000000${T}3000000000" \
    "error${T}4097${T}-1${T}Variable 'z' was not assigned."
expect_batch $'Round(x)\n' --int64 --batch x=9007199254740993 -- \
    "ok${T}Int64${T}9007199254740993${T}9007199254740992"
# A VALUE that cannot be read fails the run before any line is read.
printf '1\n' >"$TMP/in"
run --batch x=1 "y=(1+"
if [ "$rc" -eq 2 ] && [ ! -s "$TMP/out" ] && [ "$(sed -n 1p "$TMP/err")" = "error 16384 -1" ]; then
    passed=$((passed + 1))
else fail $LINENO "--batch with an unreadable VALUE -> status $rc, out '$(cat "$TMP/out")'"; fi
# Echoed bytes: control bytes and bytes outside well-formed UTF-8 as \xHH.
expect_batch $'\x01(1)\n1 \xff 2\n' --batch -- \
    "error${T}8${T}0${T}Function '\\x01' was not defined.\\r\\nPos: 0" \
    "error${T}4${T}2${T}Invalid character '\\xFF'.\\r\\nPos: 2"
# A NUL byte too (which a shell string cannot hold, hence printf).
printf '1 \000 2\n' >"$TMP/in"
run --batch
if [ "$rc" -eq 2 ] && [ "$(cat "$TMP/out")" = "error${T}4${T}2${T}Invalid character '\\x00'.\\r\\nPos: 2" ]; then
    passed=$((passed + 1))
else fail $LINENO "--batch with a NUL byte -> status $rc, out '$(cat "$TMP/out")'"; fi

# ---------------------------------------------------------------------------
# --functions: the engine's built-in table, one line per row: the name, then
# the argument count (exact, "N or more", or "any").
: >"$TMP/in"
run --functions
if [ "$rc" -eq 0 ] && [ ! -s "$TMP/err" ] && [ "$(wc -l <"$TMP/out")" -eq 102 ]; then
    passed=$((passed + 1))
else fail $LINENO "--functions -> status $rc, $(wc -l <"$TMP/out") lines"; fi
for want in "Abs 1" "Poly 2 or more" "Random any" "LogN 2" "NPV 3 or more" "SYDDepreciation 4"; do
    if grep -Eq "^${want%% *} +${want#* }\$" "$TMP/out"; then
        passed=$((passed + 1))
    else fail $LINENO "--functions has no line '$want'"; fi
done
# The same names and counts as the reference in docs/functions.md, in the
# same order (the document's table is checked against the engine's own).
awk -F'|' '/^\| *[0-9]+ *\| *`/ { name = $3; args = $4; gsub(/[ `]/, "", name); gsub(/^ +| +$/, "", args)
            print name, args }' docs/functions.md | sort -k1,1 >"$TMP/doc"
sed -E 's/  +/ /' "$TMP/out" | sort -k1,1 >"$TMP/cli"
if [ -s "$TMP/doc" ] && cmp -s "$TMP/doc" "$TMP/cli"; then
    passed=$((passed + 1))
else fail $LINENO "--functions differs from docs/functions.md: $(diff "$TMP/doc" "$TMP/cli" | head -5)"; fi
# --help says what --batch and --functions do.
run --help
for want in 'quillet \[--int64\] \[--seed N\] --batch \[NAME=VALUE \.\.\.\]' 'applied to every line' \
    'With --batch: 2 when any line' '--functions'; do
    if grep -q -- "$want" "$TMP/out"; then
        passed=$((passed + 1))
    else fail $LINENO "--help does not say '$want'"; fi
done

# ---------------------------------------------------------------------------
# Output that cannot be written is a failure, not a silent success.
if [ -w /dev/full ]; then
    "$QUILLET" 1 >/dev/full 2>"$TMP/err" </dev/null
    rc=$?
    if [ "$rc" -eq 2 ] && [ "$(sed -n 1p "$TMP/err")" = "error 16384 -1" ]; then
        passed=$((passed + 1))
    else fail $LINENO "writing to /dev/full -> status $rc, err '$(cat "$TMP/err")'"; fi
fi

# ---------------------------------------------------------------------------
# --csv: expressions over the rows of a CSV file.
#
# expect_csv STATUS INPUT ARG... :: LINE... [!! ERRLINE...]: INPUT (bytes, as
# printf %s writes them) on standard input; exactly the LINEs on standard
# output, the ERRLINEs on standard error, and the exit STATUS.
expect_csv() {
    local line want_rc=$1 input=$2 part=args
    line=$(row_line)
    shift 2
    local args=() out=() err=()
    for arg in "$@"; do
        if [ "$part" = args ] && [ "$arg" = "::" ]; then part=out; continue; fi
        if [ "$part" = out ] && [ "$arg" = "!!" ]; then part=err; continue; fi
        case $part in
            args) args+=("$arg") ;;
            out) out+=("$arg") ;;
            err) err+=("$arg") ;;
        esac
    done
    printf '%s' "$input" >"$TMP/in"
    run "${args[@]}"
    if [ ${#err[@]} -eq 0 ]; then : >"$TMP/want_err"; else printf '%s\n' "${err[@]}" >"$TMP/want_err"; fi
    if [ "$rc" -ne "$want_rc" ] || ! same_output "${out[@]}" || ! cmp -s "$TMP/want_err" "$TMP/err"; then
        fail "$line" "quillet $(describe "${args[@]}")< $(describe "$input")-> status $rc, out $(describe "$(cat "$TMP/out")"), err $(describe "$(cat "$TMP/err")"); want status $want_rc, $(describe "${out[@]}"), errors $(describe "${err[@]}")"
    else
        passed=$((passed + 1))
    fi
}

#          STATUS INPUT                                   ARGS                              :: OUTPUT LINES !! ERROR LINES
# Columns feed the variables of their names, letter case aside; other columns pass through.
expect_csv 0 $'a,b,note\n1,2,x\n3,4,y\n'                  --csv - 'a * b'                   :: a,b,note,result 1,2,x,2 3,4,y,12
expect_csv 0 $'Price,QTY\n2.5,4\n'                        --csv - 'price * qty'             :: Price,QTY,result 2.5,4,10
# Quoting: separators, quotes and line breaks inside quoted fields, in the
# input and in the output; the line of a failure is where its record starts.
expect_csv 0 $'"x,y",a,"q""z"\n"1,5",2,"he said ""hi"""\n' --csv - 'a + 1'                :: '"x,y",a,"q""z",result' '"1,5",2,"he said ""hi""",3'
expect_csv 2 $'note,a\n"two\nlines",5\nx,0\n'             --csv - '10 / a'                  :: note,a,result '"two' 'lines",5,2' x,0, \
    !! "line 4: error 4103 -1 Floating point division by zero"
# CRLF line ends and a UTF-8 byte-order mark are read; the output ends lines with LF.
expect_csv 0 $'a,b\r\n1,2\r\n3,4\r\n'                     --csv - 'a - b'                   :: a,b,result 1,2,-1 3,4,-1
expect_csv 0 $'\xef\xbb\xbfa,b\n1,2\n'                    --csv - 'a + b'                   :: a,b,result 1,2,3
# Lines end with LF, CRLF or a lone CR, in quoted fields too, for the line numbers.
expect_csv 2 $'n,a\r\n"x\ny",1\r\nz,0\r\n'                --csv - '1 / a'                   :: n,a,result '"x' 'y",1,1' z,0, \
    !! "line 4: error 4103 -1 Floating point division by zero"
expect_csv 2 $'a\r1\r0\r'                               --csv - '1 / a'                   :: a,result 1,1 0, \
    !! "line 3: error 4103 -1 Floating point division by zero"
# Cells read as literals do: kinds, hexadecimal, octal, signs, blanks around them.
expect_csv 0 $'a\n1\n2147483648\n1.5\n1e3\n$FF\n017\n True \n+5\n-2147483648\n' --csv - --as kind 'a' \
    :: a,result 1,Integer 2147483648,Int64 1.5,Double 1e3,Double '$FF,Integer' 017,Integer ' True ,Boolean' +5,Integer -2147483648,Int64
expect_csv 0 $'a\n$FF\n017\n-7\n.5\n'                     --csv - 'a'                       :: a,result '$FF,255' 017,15 -7,-7 .5,0.5
# An empty cell is Null: reading its variable fails that row. Empty lines are skipped.
expect_csv 2 $'a,b\n1,\n\n,2\n5,6\n'                      --csv - 'a + b'                   :: a,b,result 1,, ,2, 5,6,11 \
    !! "line 2: error 4097 -1 Variable 'b' was not assigned." "line 4: error 4097 -1 Variable 'a' was not assigned."
# A cell that is no value fails its row, naming the column; so does a record of another length.
expect_csv 2 $'a,b\n1,abc\n2,3\n4\n5,6,7\n'               --csv - 'a * b'                   :: a,b,result 1,abc, 2,3,6 4,, 5,6,7, \
    !! "line 2: error 16384 -1 column 'b': 'abc' is not a number, True, False or an empty cell" \
       "line 4: error 16384 -1 the record has 1 field where the header has 2 fields" \
       "line 5: error 16384 -1 the record has 3 fields where the header has 2 fields"
# ... but a column no variable reads may hold anything.
expect_csv 0 $'a,b\n1,abc\n'                              --csv - 'a * 2'                   :: a,b,result 1,abc,2
# Several expressions: names from --column (a list, or repeated), then resultK.
expect_csv 0 $'a,b\n6,3\n'                                --csv - --column sum,diff --column prod 'a+b' 'a-b' 'a*b' 'a/b' \
    :: a,b,sum,diff,prod,result4 6,3,9,3,18,2
expect_csv 2 $'a\n2\n0\n'                                 --csv - --column half 'a/2' '1/a' :: a,half,result2 2,1,0.5 0,0, \
    !! "line 3: error 4103 -1 result2: Floating point division by zero"
# --as and --int64 apply to every row.
expect_csv 0 $'a\n1\n-1\n'                                --csv - --as hex 'a'              :: a,result 1,1 -1,FFFFFFFFFFFFFFFF
expect_csv 0 $'a\n9007199254740993\n'                     --csv - --int64 'Round(a)'        :: a,result 9007199254740993,9007199254740993
# A view that fails fails its row.
expect_csv 2 $'a\n1\n3e9\n'                               --csv - --as integer 'a'          :: a,result 1,1 3e9, \
    !! "line 3: error 16384 -1 Overflow while converting variant of type (Double) into type (Integer)"
# --stop-on-error: the output ends before the first failed row.
expect_csv 2 $'a\n1\n0\n2\n0\n'                           --csv - --stop-on-error '1/a'     :: a,result 1,1 \
    !! "line 3: error 4103 -1 Floating point division by zero"
expect_csv 2 $'a\n1\nx\n0\n'                              --csv - --stop-on-error '1/a'     :: a,result 1,1 \
    !! "line 3: error 16384 -1 column 'a': 'x' is not a number, True, False or an empty cell"
# A variable no column feeds, or two columns for one variable: an error
# before any row, with no output.
expect_csv 2 $'a\n1\n'                                    --csv - 'a + z'                   :: \
    !! "error 4097 -1" "Variable 'z' was not assigned."
expect_csv 2 $'a,A\n1,2\n'                                --csv - 'a'                       :: \
    !! "error 16384 -1" "Variable 'a' has more than one column"
expect_csv 2 $'a\n1\n'                                    --csv - '(a'                      :: \
    !! "error 2 1" "Unmatched (), missing ')'." "Pos: 1"
# No input at all, or a header alone.
expect_csv 0 ''                                           --csv - '1 + 1'                   ::
expect_csv 0 $'a,b\n'                                     --csv - 'a + b'                   :: a,b,result
# A file by name; one that cannot be opened.
printf 'x\n4\n' >"$TMP/table.csv"
expect_csv 0 ''                                           --csv "$TMP/table.csv" 'Sqrt(x)'  :: x,result 4,2
expect_csv 2 ''                                           --csv "$TMP/none.csv" 'x'         :: \
    !! "error 16384 -1" "cannot open '$TMP/none.csv': No such file or directory"
# Usage errors.
expect_usage --csv -
expect_usage --column a 'x'
expect_usage --stop-on-error 'x'
expect_usage --csv - --column a,b 'x'
expect_usage --csv - --column a,,b 'x' 'y' 'z'
expect_usage --batch --csv -
# A file of several blocks: every result right, failures numbered by their lines.
awk 'BEGIN { print "n,label"; for (i = 1; i <= 20000; i++) printf "%d,\"row %d\"\n", i, i }' >"$TMP/in"
run --csv - --column twice,inverse 'n * 2' '1 / (n - 12345)'
if [ "$rc" -eq 2 ] && [ "$(wc -l <"$TMP/out")" -eq 20001 ] &&
    [ "$(sed -n 1p "$TMP/out")" = "n,label,twice,inverse" ] &&
    awk -F, 'NR > 1 && ($3 != 2 * $1 || ($1 != 12345 && $4 == "")) { bad = 1 } END { exit bad }' "$TMP/out" &&
    [ "$(sed -n 12346p "$TMP/out")" = "12345,row 12345,24690," ] &&
    [ "$(cat "$TMP/err")" = "line 12346: error 4103 -1 inverse: Floating point division by zero" ]; then
    passed=$((passed + 1))
else fail $LINENO "--csv over 20000 rows -> status $rc, $(wc -l <"$TMP/out") lines, err '$(head -c 300 "$TMP/err")'"; fi
# --help says what --csv does.
run --help
for want in '--csv FILE|- \[--\] EXPR\.\.\.' 'line N: error CODE POS MESSAGE' '--column NAMES' '--stop-on-error' \
    'with --csv: 2 when any row failed'; do
    if grep -q -- "$want" "$TMP/out"; then
        passed=$((passed + 1))
    else fail $LINENO "--help does not say '$want'"; fi
done

# ---------------------------------------------------------------------------
# The README's command lines run as written (its binary is this one) and print
# what the rows below expect, which the README's comments repeat. Every line of
# the README's block has a row here and every row stands in the README, so
# neither drifts from the other.
readme_rows=(
    # command as in the README ~~ status ~~ standard output (\n between lines)
    "build/native/quillet 'Max(A, B) * Sqrt(Sin(1.34) + PI ^ 3.5 + 6%) / 3' A=3 B=2 ~~ 0 ~~ 7.48269196519105"
    "build/native/quillet --as kind '2147483647 + 1' ~~ 0 ~~ Double"
    "build/native/quillet --as hex -- -1 ~~ 0 ~~ FFFFFFFFFFFFFFFF"
    "printf '1 + 2\n(1 + 2\n' | build/native/quillet --batch ~~ 2 ~~ ok${T}Integer${T}3${T}3\nerror${T}2${T}5${T}Unmatched (), missing ')'.\\\\r\\\\nPos: 5"
    "printf 'x * y\nx + y\n' | build/native/quillet --batch x=6 y=7 ~~ 0 ~~ ok${T}Integer${T}42${T}42\nok${T}Integer${T}13${T}13"
    "printf 'price,qty,item\n2.5,4,\"pen, blue\"\n0.75,12,pad\n' | build/native/quillet --csv - --column total 'price * qty' ~~ 0 ~~ price,qty,item,total\n2.5,4,\"pen, blue\",10\n0.75,12,pad,9"
    "build/native/quillet --functions ~~ 0 ~~ "
)
# The block after the heading "## The command-line evaluator", comments cut off.
awk '/^## The command-line evaluator/ { section = 1; next }
     section && /^```/ { if (inside) exit; inside = 1; next }
     inside' README.md | sed -E 's/ +#.*$//' >"$TMP/readme"
if [ ! -s "$TMP/readme" ]; then fail $LINENO "README.md has no command-line block"; fi
while IFS= read -r command; do
    covered=
    for row in "${readme_rows[@]}"; do [ "${row%% ~~ *}" = "$command" ] && covered=1; done
    if [ -n "$covered" ]; then passed=$((passed + 1)); else fail $LINENO "README line has no row here: $command"; fi
done <"$TMP/readme"
mkdir -p "$TMP/build/native" && ln -sf "$(realpath "$QUILLET")" "$TMP/build/native/quillet"
for row in "${readme_rows[@]}"; do
    command=${row%% ~~ *} rest=${row#* ~~ }
    want_rc=${rest%% ~~ *} want=${rest#* ~~ }
    if ! grep -qxF -- "$command" "$TMP/readme"; then
        fail $LINENO "no longer in README.md: $command"
        continue
    fi
    (cd "$TMP" && LC_ALL=C bash -c "$command" >"$TMP/out" 2>"$TMP/err" </dev/null)
    rc=$?
    if [ -z "$want" ]; then
        # --functions: the README promises the 102 built-ins.
        ok=$([ "$(wc -l <"$TMP/out")" -eq 102 ] && echo 1)
    else
        ok=$(printf '%b\n' "$want" | cmp -s - "$TMP/out" && echo 1)
    fi
    if [ "$rc" -eq "$want_rc" ] && [ -n "$ok" ] && [ ! -s "$TMP/err" ]; then
        passed=$((passed + 1))
    else fail $LINENO "README: $command -> status $rc, out '$(head -c 300 "$TMP/out")', err '$(head -c 300 "$TMP/err")'"; fi
done

# ---------------------------------------------------------------------------
# The user's locale: the string view uses its decimal separator, the float
# and currency views always ".". Runs only where a German locale can be made.
if command -v localedef >/dev/null 2>&1 &&
    localedef -i de_DE -f UTF-8 "$TMP/de_DE.UTF-8" >/dev/null 2>&1; then
    export LOCPATH=$TMP
    QUILLET_LOCALE=de_DE.UTF-8
    expect_out 2,5              "5/2"
    expect_out 2.5              --as float "5/2"
    expect_out 2.5              --as currency "5/2"
    expect_batch $'5/2\n' --batch -- "ok${T}Double${T}2,5${T}2.5"
    # A cell reads with "." whatever the locale; a result with "," is quoted.
    expect_csv 0 $'a\n5.5\n' --csv - 'a/2' :: a,result '5.5,"2,75"'
    QUILLET_LOCALE=C
    unset LOCPATH
else
    echo "note: no German locale could be made; the locale checks did not run"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]

#!/usr/bin/env bash
# Checks a document against the example programs it shows, so that every VBScript,
# JScript and C++ block of the document runs when the examples run:
#  - each such block is an excerpt: its lines stand, together and in order, in one file
#    of the examples folder; each "text" block, a program's output, likewise stands in
#    one of the expected outputs (*.expected);
#  - every other block names a language that is not run here (VBA, C#, PowerShell,
#    Python) or is no program (XML, commands, plain text), or is marked "untested"
#    after its language, as a script that this machine's hosts cannot run; a block
#    without a language fails, so that a program cannot slip through unchecked;
#  - every example program of the folder is named in the document.
#   check_doc_excerpts.sh DOCUMENT EXAMPLES_DIR
set -euo pipefail
[[ $# -eq 2 ]] || { echo "usage: $0 DOCUMENT EXAMPLES_DIR" >&2; exit 2; }
doc=$1 dir=$2
run_here='^(vbscript|jscript|cpp|text)$'
not_run='^(vba|csharp|powershell|python|xml|bat|sh)$'

blocks=$(mktemp -d)
trap 'rm -rf "$blocks"' EXIT
# Writes block N of language L to $blocks/N.L, its first line number to $blocks/N.line.
awk -v out="$blocks" '
    /^```/ {
        if (inside) { inside = 0; close(file); next }
        inside = 1; n++
        language = substr($0, 4); sub(/[ \t]+$/, "", language)
        if (language == "") language = "none"
        file = out "/" n "." language
        printf "" > file
        print NR > (out "/" n ".line")
        next
    }
    inside { print > file }
    END { if (inside) { print "unterminated code block" > "/dev/stderr"; exit 1 } }
' "$doc"

# Whether the lines of file $1 stand together and in order in file $2.
is_excerpt() {
    awk 'NR == FNR { want[++n] = $0; next }
         { have[++m] = $0 }
         END {
             for (start = 1; start + n - 1 <= m; start++) {
                 for (i = 1; i <= n && have[start + i - 1] == want[i]; i++) {}
                 if (i > n) exit 0
             }
             exit 1
         }' "$1" "$2"
}

failures=0 checked=0 untested=0
for block in "$blocks"/*.*; do
    [[ $block == *.line ]] && continue
    name=$(basename "$block")
    language=${name#*.}
    line=$(cat "$blocks/${name%%.*}.line")
    if [[ $language =~ $not_run ]]; then
        continue
    elif [[ $language =~ ^[a-z]+\ untested$ ]]; then
        untested=$((untested + 1))
        continue
    elif [[ ! $language =~ $run_here ]]; then
        echo "$doc:$line: a code block of language '$language': name one of vbscript, jscript, cpp (run by the examples), text (their output) or a language that is not run here" >&2
        failures=$((failures + 1))
        continue
    fi
    found=
    for example in "$dir"/*; do
        # Output is looked for in the expected outputs, code in the programs.
        [[ -f $example ]] || continue
        if [[ $language == text ]]; then
            [[ $example == *.expected ]] || continue
        else
            [[ $example != *.expected ]] || continue
        fi
        if is_excerpt "$block" "$example"; then
            found=$example
            break
        fi
    done
    if [[ -z $found ]]; then
        echo "$doc:$line: this $language block is in none of the files of $dir:" >&2
        sed 's/^/    /' "$block" >&2
        failures=$((failures + 1))
    else
        checked=$((checked + 1))
    fi
done

for example in "$dir"/*; do
    name=$(basename "$example")
    [[ -f $example && $name != *.expected && $name != CMakeLists.txt ]] || continue
    if ! grep -qF "$name" "$doc"; then
        echo "$doc: does not name the example $name" >&2
        failures=$((failures + 1))
    fi
done

[[ $failures -eq 0 ]] || { echo "$failures problem(s) in $doc" >&2; exit 1; }
echo "$doc: $checked blocks found in the examples, $untested marked untested; every example named"

#!/usr/bin/env bash
# Installs a native build into a scratch prefix and uses it the way another
# project would: the example under examples/ is configured with find_package
# and built with the CMake package, then built again with pkg-config; both
# must print the expected output. Also checks what the tree holds, that the
# version agrees everywhere, and that the code in docs/engine.md is the
# example's own.
#
#   bash tests/install/test_install.sh <build-dir> <c++-compiler>   (from the repository root)
set -euo pipefail

build=$(cd "$1" && pwd)
cxx=$2
root=$PWD
tmp=$(mktemp -d "${TMPDIR:-/tmp}/quillet-install.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

cmake --install "$build" --prefix "$prefix" >"$tmp/install.log"

# What the tree holds: the public headers only, the library, the command,
# the package files.
for f in lib/libquillet_engine.a include/quillet/uFormion.h include/quillet/uValues.h include/quillet/uRows.h bin/quillet \
         lib/cmake/Quillet/QuilletConfig.cmake lib/cmake/Quillet/QuilletConfigVersion.cmake \
         lib/cmake/Quillet/QuilletTargets.cmake lib/pkgconfig/quillet.pc share/doc/Quillet/engine.md \
         share/doc/Quillet/language.md share/doc/Quillet/functions.md; do
    [[ -e $prefix/$f ]] || fail "not installed: $f"
done
for f in uCompiler.h uProgram.h uScanner.h; do
    [[ ! -e $prefix/include/quillet/$f ]] || fail "private header installed: $f"
done

# One version everywhere: the project's product version (its first three parts; the
# fourth is the DLL's build number).
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt" | cut -d. -f1-3)
[[ -n $version ]] || fail "no project version in $build/CMakeCache.txt"
[[ $("$prefix/bin/quillet" --version) == "quillet $version" ]] || fail "quillet --version is not $version"
grep -q "set(PACKAGE_VERSION \"$version\")" "$prefix/lib/cmake/Quillet/QuilletConfigVersion.cmake" \
    || fail "CMake package version is not $version"

# The example with find_package.
expected="$root/tests/install/expected_output.txt"
cmake -S "$root/examples" -B "$tmp/example" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >"$tmp/configure.log" \
    || { cat "$tmp/configure.log"; fail "example: configure"; }
cmake --build "$tmp/example" >"$tmp/build.log" || { cat "$tmp/build.log"; fail "example: build"; }
if [[ -x $tmp/example/quillet_example ]]; then
    "$tmp/example/quillet_example" >"$tmp/out-cmake.txt" || fail "example (CMake) exited with $?"
    diff -u "$expected" "$tmp/out-cmake.txt" || fail "example (CMake): unexpected output"
fi

# The same program with pkg-config.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
[[ $(pkg-config --modversion quillet) == "$version" ]] || fail "pkg-config version is not $version"
# shellcheck disable=SC2046
if "$cxx" -std=c++20 -Wall -Wextra -Werror $(pkg-config --cflags quillet) "$root/examples/quillet_example.cpp" \
        -o "$tmp/example-pc" $(pkg-config --libs quillet); then
    "$tmp/example-pc" >"$tmp/out-pc.txt" || fail "example (pkg-config) exited with $?"
    diff -u "$expected" "$tmp/out-pc.txt" || fail "example (pkg-config): unexpected output"
else
    fail "example (pkg-config): build"
fi

# Every C++ block of the API guide is a piece of the example: its lines
# appear there in the same order (blank lines and indentation aside).
trim() { sed -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//' -e '/^$/d'; }
mapfile -t source_lines < <(trim <"$root/examples/quillet_example.cpp")
blocks=0
while IFS= read -r -d $'\f' block; do
    blocks=$((blocks + 1))
    i=0
    while IFS= read -r line; do
        while ((i < ${#source_lines[@]})) && [[ ${source_lines[i]} != "$line" ]]; do i=$((i + 1)); done
        if ((i == ${#source_lines[@]})); then
            fail "docs/engine.md: not in the example (or out of order): $line"
            break
        fi
        i=$((i + 1))
    done < <(printf '%s\n' "$block" | trim)
done < <(awk '/^```cpp[[:space:]]*$/ { inside = 1; next }
              inside && /^```[[:space:]]*$/ { inside = 0; printf "\f"; next }
              inside { print }' "$root/docs/engine.md")
((blocks > 0)) || fail "docs/engine.md: no C++ blocks"

if [[ $failures -ne 0 ]]; then
    echo "install test: $failures failure(s)" >&2
    exit 1
fi
echo "install test: ok (version $version, prefix layout, find_package, pkg-config, docs)"

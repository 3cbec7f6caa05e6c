#!/usr/bin/env bash
# The Windows packages in dist/ (tools/package.sh), used the way a user uses them, under
# Wine. Every test that runs Windows programs gets a fresh Wine prefix of its own.
#
#   binaries         each zip: one top folder with the files it must hold; Quillet.dll at
#                    most 1.5 MB and importing only system DLLs; the debug links of the
#                    binaries match the symbols zip
#   sources          the win64 zip's C++ example builds with its guide's commands
#   zip-BUILD        unpacked into a folder whose path has a blank: the version resource,
#                    regsvr32 from there, a VBScript client, regsvr32 /u
#   per-user-BUILD   regsvr32 /n /i:user writes the machine-wide registration's rows under
#                    HKEY_CURRENT_USER only; /u removes them; machine-wide rows untouched
#   regfree-BUILD    a compiled client whose application manifest names the assembly
#                    Quillet.sxs, in a prefix where nothing is registered
#   msi-BUILD        msiexec /i /qn: the files in Program Files, registry rows equal to
#                    those regsvr32 writes for the installed DLL, a VBScript client;
#                    msiexec /x /qn removes every file and row; a newer version installed
#                    over an older one leaves one product, an older one over it is refused
#
# BUILD is win64 or win32 (32-bit programs with the 32-bit Wine loader).
#
#   test_package.sh [TEST...]      default: every test
#
# Needs the win64 and win32 builds (registry_check, regfree_client) and dist/.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
wine_run=$root/cmake/wine-run.sh
work=$root/build/package-tests
version=$(cat "$root/build/win64/release/version.txt")
dist=$root/dist
# No display: nobody could answer a message box.
unset DISPLAY WAYLAND_DISPLAY

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# ---- the builds -------------------------------------------------------------------------
# build  MSI platform  bits  manifest arch  Program Files of its programs
build_row() {
    case $1 in
    win64) echo "x64 64 amd64 Program Files" ;;
    win32) echo "x86 32 x86 Program Files (x86)" ;;
    *) fail "unknown build $1" ;;
    esac
}

# ---- fresh Wine prefixes ----------------------------------------------------------------
# One prefix is created per run; each test gets a copy of it. The copy shares the two
# system folders (1.2 GB of DLLs and programs, never written by these tests) through hard
# links and has its own registry, user folders and everything else.
template=$work/template
make_template() {
    [[ -f $template/.quillet-prefix-ready ]] && return 0
    rm -rf "$template"
    bash "$wine_run" --prefix "$template" cmd /c exit </dev/null
    bash "$wine_run" --prefix "$template" --shutdown
}
fresh_prefix() {
    local prefix=$work/prefixes/$1 file relative
    rm -rf "$prefix"
    mkdir -p "$work/prefixes"
    cp -al "$template" "$prefix"
    while IFS= read -r -d '' file; do
        relative=${file#"$template/"}
        cp -p --remove-destination "$file" "$prefix/$relative"
    done < <(find "$template" \( -path "$template/drive_c/windows/system32" -o \
        -path "$template/drive_c/windows/syswow64" \) -prune -o -type f -print0)
    echo "$prefix"
}

# ---- helpers for one test ---------------------------------------------------------------
# Set by begin: build, prefix, arch (the loader), checker, platform, bits, manifest_arch,
# program_files.
begin() {
    build=$1
    read -r platform bits manifest_arch program_files <<<"$(build_row "$build")"
    prefix=$(fresh_prefix "$2")
    # One wineserver, with the prefix's services, for all the test's programs.
    bash "$wine_run" --prefix "$prefix" --persist
    checker=$root/build/$build/tests/server/registry_check.exe
    [[ -f $checker ]] || fail "$checker is missing (cmake --build --preset $build)"
}
end() {
    bash "$wine_run" --prefix "$prefix" --shutdown
    rm -rf "$prefix"
    prefix=
}
wine() { QUILLET_WINE_ARCH=$build bash "$wine_run" --prefix "$prefix" "$@" </dev/null; }
check() { wine "$checker" "$@"; }
windows_path() {
    local p
    p=$(realpath -m "$1")
    if [[ $p == "$prefix/drive_c/"* ]]; then
        p=${p#"$prefix/drive_c/"}
        echo "C:\\${p//\//\\}"
    else
        echo "Z:${p//\//\\}"
    fi
}
# dump SCOPE NAME: the registration's rows under SCOPE, in $prefix/NAME.txt
dump() {
    check dump "$1" "$(windows_path "$prefix/$2.txt")" >/dev/null
    cat "$prefix/$2.txt"
}
run_client_script() {
    QUILLET_WINE_ARCH=$build bash "$root/tests/server/run_script.sh" "$wine_run" "$prefix" \
        "$root/tests/server/scripts/client.vbs" | tail -n 1
}
# unpack BUILD[-symbols] DIR: the zip unpacked into DIR; prints its top folder (the
# symbols zip has the same one, so that it unpacks over the other).
unpack() {
    local zip=$dist/Quillet-$version-$1.zip
    [[ -f $zip ]] || fail "$zip is missing (bash tools/package.sh)"
    mkdir -p "$2"
    (cd "$2" && cmake -E tar xf "$zip")
    echo "$2/Quillet-$version-${1%-symbols}"
}
same() { # same WHAT EXPECTED ACTUAL
    [[ $2 == "$3" ]] || {
        diff <(echo "$2") <(echo "$3") >&2 || true
        fail "$1"
    }
}
msi_file() { echo "$dist/Quillet-$version-$platform.msi"; }
products() {
    check products "$(windows_path "$1")" "$(windows_path "$prefix/products.txt")" >/dev/null
    sed 's/^{[^}]*} //' "$prefix/products.txt"
}

# ---- binaries ---------------------------------------------------------------------------
# Windows' own DLLs a shipped binary may import; nothing of the compiler's runtime.
system_dlls=" advapi32.dll comctl32.dll gdi32.dll kernel32.dll msvcrt.dll ole32.dll oleaut32.dll shell32.dll
 user32.dll "
crc32() { # the CRC-32 of a file, from gzip's trailer, as 8 hex digits (little-endian bytes)
    gzip -c "$1" | tail -c 8 | head -c 4 | od -An -tx1 | tr -d ' \n'
}
test_binaries() {
    local build top folder symbols file objdump name expected dll link size notice
    for build in win64 win32; do
        read -r platform bits manifest_arch program_files <<<"$(build_row "$build")"
        top=$work/binaries/$build
        rm -rf "$top"
        folder=$(unpack "$build" "$top/zip")
        same "$build zip: one top folder" "Quillet-$version-$build" "$(ls "$top/zip")"
        expected=$'LICENSE\nNOTICES.txt\nQuillet.dll\nQuillet.sxs.manifest\nQuilletDemo.exe\nREADME.txt\ndocs\nexamples\ninclude'
        same "$build zip: its files" "$expected" "$(ls "$folder")"
        same "$build zip: include/" $'Quillet.idl\nQuillet_TLB.h\nQuillet_TLB_i.c' "$(ls "$folder/include")"
        cmp -s "$folder/include/Quillet.idl" "$root/server/Quillet.idl" || fail "$build zip: include/Quillet.idl"
        for file in Quillet_TLB.h Quillet_TLB_i.c; do
            cmp -s "$folder/include/$file" "$root/build/$build/server/generated/$file" || fail "$build zip: include/$file"
        done
        for file in automation.md language.md functions.md; do
            cmp -s "$folder/docs/$file" "$root/docs/$file" || fail "$build zip: docs/$file is not the source's"
        done
        while IFS= read -r -d '' file; do
            name=${file#"$folder/examples/"}
            [[ $name != *.expected ]] || fail "$build zip: examples/$name is a test's expected output"
            cmp -s "$file" "$root/examples/automation/$name" || fail "$build zip: examples/$name is not the source's"
        done < <(find "$folder/examples" -type f -print0)
        grep -q "name=\"Quillet.sxs\" version=\"$version.0\" processorArchitecture=\"$manifest_arch\"" \
            "$folder/Quillet.sxs.manifest" ||
            fail "$build zip: Quillet.sxs.manifest does not name Quillet.sxs $version.0 for $manifest_arch"
        grep -q "Quillet $version for Windows, $bits-bit" "$folder/README.txt" || fail "$build zip: README.txt"
        grep -q $'\r$' "$folder/README.txt" || fail "$build zip: README.txt has no Windows line ends"
        for notice in 'GCC RUNTIME LIBRARY EXCEPTION' 'mingw-w64-libraries/winpthreads'; do
            grep -q "$notice" "$folder/NOTICES.txt" || fail "$build zip: NOTICES.txt lacks \"$notice\""
        done

        size=$(stat -c %s "$folder/Quillet.dll")
        ((size <= 1500000)) || fail "$build: Quillet.dll is $size bytes, more than 1.5 MB"
        objdump=$(sed -n 's/^CMAKE_OBJDUMP:FILEPATH=//p' "$root/build/$build/CMakeCache.txt")
        symbols=$(unpack "$build-symbols" "$top/symbols")
        same "$build symbols zip: its files" $'Quillet.dll.debug\nQuilletDemo.exe.debug' "$(ls "$symbols")"
        for file in Quillet.dll QuilletDemo.exe; do
            for dll in $("$objdump" -p "$folder/$file" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '[:upper:]' '[:lower:]'); do
                [[ $system_dlls == *" $dll "* ]] || fail "$build: $file imports $dll, not a system DLL"
            done
            ! "$objdump" -h "$folder/$file" | grep -q ' \.debug_' || fail "$build: $file still has debug sections"
            "$objdump" -h "$symbols/$file.debug" | grep -q ' \.debug_info' || fail "$build: $file.debug has no .debug_info"
            # The debug link: the .debug file's name, padding to 4 bytes, its CRC-32.
            link=$(cd "$top" && "${objdump%objdump}objcopy" --dump-section ".gnu_debuglink=$top/link" \
                "$folder/$file" "$top/copy" && od -An -tx1 "$top/link" | tr -d ' \n')
            [[ $link == "$(printf '%s.debug' "$file" | od -An -tx1 | tr -d ' \n')"00* ]] ||
                fail "$build: $file's debug link does not name $file.debug"
            same "$build: $file's debug link checksum" "$(crc32 "$symbols/$file.debug")" "${link: -8}"
        done
        echo "ok: $build zip and symbols zip; Quillet.dll $size bytes"
    done
}

# ---- sources ----------------------------------------------------------------------------
# The win64 zip's C++ example builds with the commands of its own guide, from the zip's
# examples and include folders alone (the guide's build block names the 64-bit compilers).
test_sources() {
    local top=$work/sources folder commands
    rm -rf "$top"
    folder=$(unpack win64 "$top/zip")
    mkdir -p "$top/client"
    cp "$folder/examples/"* "$folder/include/Quillet.idl" "$top/client/"
    commands=$(awk '/Build the C\+\+ programs/ { found = 1 }
        found && /^```sh$/ { inside = 1; next }
        inside && /^```$/ { exit }
        inside { print }' "$folder/docs/automation.md")
    [[ $commands == *"-o client.exe"* ]] || fail "docs/automation.md: no build block for client.cpp"
    (cd "$top/client" && bash -euo pipefail -c "$commands") >&2 || fail "the guide's build commands failed"
    [[ -f $top/client/client.exe ]] || fail "the guide's build commands made no client.exe"
    # The zip's own header and GUIDs serve as well as the ones made afresh.
    (cd "$top/client" && rm -f Quillet_TLB.h Quillet_TLB_i.c Quillet_TLB_i.o client.exe &&
        cp "$folder/include/Quillet_TLB.h" "$folder/include/Quillet_TLB_i.c" . &&
        bash -euo pipefail -c "$(grep -v '^widl ' <<<"$commands")") >&2 ||
        fail "client.cpp does not build with the zip's include folder"
    rm -rf "$top"
    echo "ok: the guide's build commands make client.exe from the win64 zip"
}

# ---- zip-BUILD --------------------------------------------------------------------------
test_zip() {
    begin "$1" "zip-$1"
    local folder dll
    folder=$(unpack "$build" "$prefix/drive_c/Quillet Zip")
    dll=$(windows_path "$folder/Quillet.dll")
    check version "$dll"
    wine regsvr32 /s "$dll"
    check present "$dll"
    same "$build zip: the VBScript client" "ALL OK" "$(run_client_script)"
    wine regsvr32 /u /s "$dll"
    check absent
    end
    echo "ok: $build zip unpacked into a folder with a blank, registered, used, unregistered"
}

# ---- per-user-BUILD ---------------------------------------------------------------------
test_per_user() {
    begin "$1" "per-user-$1"
    local folder dll user machine
    folder=$(unpack "$build" "$prefix/drive_c/users/Public/Quillet")
    dll=$(windows_path "$folder/Quillet.dll")

    # Only "user" (or nothing: machine-wide) is a known command; anything else writes nothing.
    ! wine regsvr32 /s /n /i:someone "$dll" || fail "$build: regsvr32 /n /i:someone succeeded"
    same "$build: rows written for an unknown command" "" "$(dump classes all)"

    wine regsvr32 /s /n /i:user "$dll"
    user=$(dump user user)
    [[ $user == *INPROCSERVER32* ]] || fail "$build: no per-user class rows"
    same "$build: the per-user registration wrote under HKEY_LOCAL_MACHINE" "" "$(dump machine machine)"
    wine regsvr32 /s /u /n /i:user "$dll"
    same "$build: per-user rows left after /u" "" "$(dump user user)"

    # The same rows as the machine-wide registration of the same file.
    wine regsvr32 /s "$dll"
    machine=$(dump machine machine)
    same "$build: per-user rows differ from the machine-wide ones" "$machine" "$user"
    wine regsvr32 /s /n /i:user "$dll"
    same "$build: the per-user rows with the machine-wide ones present" "$user" "$(dump user user)"
    same "$build: the per-user registration changed the machine-wide rows" "$machine" "$(dump machine machine)"
    wine regsvr32 /s /u /n /i:user "$dll"
    same "$build: per-user rows left after /u" "" "$(dump user user)"
    same "$build: the per-user removal changed the machine-wide rows" "$machine" "$(dump machine machine)"
    wine regsvr32 /s /u "$dll"
    check absent
    end
    echo "ok: $build per-user registration: HKEY_CURRENT_USER only, the machine-wide rows, removed by /u"
}

# ---- regfree-BUILD ----------------------------------------------------------------------
test_regfree() {
    begin "$1" "regfree-$1"
    local folder app client=$root/build/$1/tests/package/regfree_client.exe
    [[ -f $client ]] || fail "$client is missing (cmake --build --preset $1)"
    folder=$(unpack "$build" "$prefix/drive_c/zip")
    app="$prefix/drive_c/Quillet App"
    mkdir -p "$app"
    cp "$client" "$folder/Quillet.dll" "$folder/Quillet.sxs.manifest" "$app/"
    check absent
    wine "$(windows_path "$app/regfree_client.exe")"
    check absent
    end
    echo "ok: $build registration-free client"
}

# ---- msi-BUILD --------------------------------------------------------------------------
test_msi() {
    begin "$1" "msi-$1"
    local msi installed dll rows folder older
    msi=$(msi_file)
    [[ -f $msi ]] || fail "$msi is missing (bash tools/package.sh)"
    installed="$prefix/drive_c/$program_files/Quillet"
    dll=$(windows_path "$installed/Quillet.dll")
    folder=$(unpack "$build" "$work/msi-$build-zip")

    wine msiexec /i "$(windows_path "$msi")" /qn
    # The zip's files but the registration-free manifest, byte for byte (an installer
    # makes no empty folders).
    rm "$folder/Quillet.sxs.manifest"
    find "$folder" -type d -empty -delete
    diff -r "$folder" "$installed" >&2 || fail "$build: the installed files differ from the zip's"
    check present "$dll"
    rows=$(dump classes installed-rows)
    same "$build: the VBScript client" "ALL OK" "$(run_client_script)"
    same "$build: the installed products" "$version" "$(products "$msi")"

    wine msiexec /x "$(windows_path "$msi")" /qn
    [[ ! -e $installed ]] || fail "$build: $installed is left after msiexec /x: $(ls -R "$installed")"
    check absent
    same "$build: products left after msiexec /x" "" "$(products "$msi")"

    # The rows regsvr32 writes for the same file at the same place.
    mkdir -p "$installed"
    cp "$folder/Quillet.dll" "$installed/"
    wine regsvr32 /s "$dll"
    same "$build: the installer's rows differ from regsvr32's" "$rows" "$(dump classes regsvr32-rows)"
    wine regsvr32 /s /u "$dll"
    rm -rf "$installed"

    # A newer version over an older one replaces it; an older one over a newer is refused.
    older=$work/Quillet-0.9.0-$platform.msi
    bash "$root/tools/package.sh" msi "$build" 0.9.0 "$older"
    wine msiexec /i "$(windows_path "$older")" /qn
    same "$build: the older product installed" "0.9.0" "$(products "$msi")"
    wine msiexec /i "$(windows_path "$msi")" /qn
    same "$build: one product after the upgrade" "$version" "$(products "$msi")"
    check present "$dll"
    same "$build: the upgrade's rows" "$rows" "$(dump classes upgraded-rows)"
    ! wine msiexec /i "$(windows_path "$older")" /qn || fail "$build: the older version was installed over the newer"
    same "$build: one product after the refused downgrade" "$version" "$(products "$msi")"
    wine msiexec /x "$(windows_path "$msi")" /qn
    [[ ! -e $installed ]] || fail "$build: $installed is left after the upgraded product's removal"
    check absent
    rm -rf "$folder" "$older"
    end
    echo "ok: $build installer: files, the rows of regsvr32, a client, removal, upgrade"
}

# ---- main -------------------------------------------------------------------------------
# A failed test leaves its prefix for a look, but no wineserver running.
prefix=
trap '[[ -z $prefix || ! -d $prefix ]] || bash "$wine_run" --prefix "$prefix" --shutdown' EXIT
all=(binaries sources zip-win64 zip-win32 per-user-win64 per-user-win32 regfree-win64 regfree-win32 msi-win64 msi-win32)
tests=("$@")
[[ ${#tests[@]} -gt 0 ]] || tests=("${all[@]}")
mkdir -p "$work"
for name in "${tests[@]}"; do
    case $name in
    binaries | sources) ;;
    zip-win* | per-user-win* | regfree-win* | msi-win*) make_template ;;
    *) fail "unknown test $name (${all[*]})" ;;
    esac
done
start=$(date +%s)
for name in "${tests[@]}"; do
    t0=$(date +%s)
    echo "--- $name"
    case $name in
    binaries) test_binaries ;;
    sources) test_sources ;;
    zip-*) test_zip "${name#zip-}" ;;
    per-user-*) test_per_user "${name#per-user-}" ;;
    regfree-*) test_regfree "${name#regfree-}" ;;
    msi-*) test_msi "${name#msi-}" ;;
    esac
    echo "    ($(($(date +%s) - t0)) s)"
done
echo "package tests: all passed (${#tests[@]} tests, $(($(date +%s) - start)) s)"

#!/usr/bin/env bash
# Writes the Windows releases of Quillet into dist/, for both Windows builds:
#
#   Quillet-<version>-win64.zip, Quillet-<version>-win32.zip
#       one folder Quillet-<version>-<build>/: the stripped Quillet.dll, Quillet.sxs.manifest
#       (registration-free activation), QuilletDemo.exe, examples/, include/ (the interface
#       definition and the C/C++ declarations widl makes of it), docs/ (the guides), README.txt,
#       LICENSE, NOTICES.txt
#   Quillet-<version>-win64-symbols.zip, Quillet-<version>-win32-symbols.zip
#       the same folder with the .debug files of the two binaries
#   Quillet-<version>-x64.msi, Quillet-<version>-x86.msi
#       per-machine installers (wixl), the registry rows in their Registry table
#
# <version> is the project's product version (project(VERSION) in CMakeLists.txt).
# Builds what it needs in the win64 and win32 presets first; the installers' registry
# rows are written by the win64 build's quillet_installer_rows under Wine.
#
#   bash tools/package.sh
#   bash tools/package.sh msi BUILD VERSION FILE
#       only an installer of BUILD (win64 or win32) from the files staged by the last full
#       run, with another product version: the upgrade test builds an older one with it
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
jobs=${QUILLET_JOBS:-$(nproc 2>/dev/null || echo 2)}
stage_root=$root/build/package
dist=$root/dist

die() {
    echo "package.sh: $*" >&2
    exit 1
}

# One row per Windows build:
#   build  MSI platform  wixl -a  Program Files folder (MSI)  Win64  bits  manifest arch
#   upgrade code: one per platform and for every version, so a newer version of a
#   platform replaces the older one while the 64-bit and the 32-bit products (different
#   products) stay side by side.
builds=(
    "win64 x64 x64 ProgramFiles64Folder yes 64 amd64 2D8D24FE-3B67-4A6F-B36D-3BBD9D8F1984"
    "win32 x86 x86 ProgramFilesFolder   no  32 x86   85C436C5-659C-4192-8956-2C523FBBFB91"
)
build_row() {
    local row
    for row in "${builds[@]}"; do
        if [[ ${row%% *} == "$1" ]]; then
            echo "$row"
            return 0
        fi
    done
    die "unknown build $1 (win64 or win32)"
}

# examples/automation/ goes into the packages' examples/ but for the test command's
# expected outputs and build files.
example_excluded() {
    case ${1##*/} in
    *.expected | CMakeLists.txt | *.cmake | *.o | *.obj | *.exe) return 0 ;;
    esac
    [[ /$1/ == */build/* ]]
}

windows_path() {
    local p
    p=$(realpath -m "$1")
    echo "Z:${p//\//\\}"
}

# Text files for Windows users: CRLF line ends.
to_crlf() {
    sed -e 's/\r$//' -e 's/$/\r/' "$1" >"$2"
}

# NOTICES.txt of a build: the copyright files of the Debian packages that hold the
# runtime archives linked statically into the binaries (GCC's libgcc and libstdc++,
# MinGW-w64's runtime and winpthreads), each text once.
write_notices() {
    local build=$1 out=$2 compiler archive file package sum copyright
    local -a sums=()
    local -A packages_of=()
    compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$root/build/$build/CMakeCache.txt")
    [[ -x $compiler ]] || die "no C++ compiler in build/$build/CMakeCache.txt"
    for archive in libgcc.a libgcc_eh.a libstdc++.a libwinpthread.a libmingwex.a libmingw32.a; do
        file=$("$compiler" -print-file-name="$archive")
        [[ $file == /* ]] || continue
        package=$(dpkg-query -S "$(realpath -s "$file")" 2>/dev/null | head -n 1 | cut -d: -f1)
        [[ -n $package ]] || die "no Debian package holds $file"
        copyright=/usr/share/doc/$package/copyright
        [[ -f $copyright ]] || die "$copyright is missing"
        # Packages built from one source share one text: it is given once, for all of them.
        sum=$(md5sum <"$copyright" | cut -d' ' -f1)
        [[ -n ${packages_of[$sum]:-} ]] || sums+=("$sum")
        [[ " ${packages_of[$sum]:-} " == *" $package "* ]] || packages_of[$sum]+=" $package"
    done
    {
        echo "Quillet $version for Windows ($build): notices"
        echo
        echo "Quillet.dll and QuilletDemo.exe are built with the MinGW-w64 GCC toolchain of Debian"
        echo "and contain, linked in statically, parts of the GCC runtime libraries (libgcc,"
        echo "libstdc++; GPL-3 with the GCC Runtime Library Exception) and of the MinGW-w64"
        echo "runtime and its POSIX threads library winpthreads (ZPL-2.1, MIT and others)."
        echo "Their copyright notices and licences follow, as the Debian packages that ship these"
        echo "libraries state them. Quillet itself is under the MIT licence (LICENSE)."
        for sum in "${sums[@]}"; do
            echo
            echo "========================================================================================"
            for package in ${packages_of[$sum]}; do
                echo "Debian package $package $(dpkg-query -W -f='${Version}' "$package")"
            done
            echo "========================================================================================"
            read -r package _ <<<"${packages_of[$sum]}"
            cat "/usr/share/doc/$package/copyright"
        done
    } >"$out.lf"
    to_crlf "$out.lf" "$out"
    rm -f "$out.lf"
}

write_readme() {
    local build=$1 platform=$2 bits=$3 arch=$4 out=$5 manifest=$6 clsid
    clsid=$(sed -n 's/.*<comClass clsid="\([^"]*\)" progid="Quillet.Formion".*/\1/p' "$manifest")
    [[ -n $clsid ]] || die "no comClass in $manifest"
    sed -e "s|@VERSION@|$version|g" -e "s|@BUILD@|$build|g" -e "s|@BITS@|$bits|g" \
        -e "s|@PLATFORM@|$platform|g" -e "s|@ARCH@|$arch|g" -e "s|@ASSEMBLY_VERSION@|$version.0|g" \
        -e "s|@CLSID@|$clsid|g" \
        "$root/tools/package/README.txt.in" >"$out.lf"
    ! grep -q '@[A-Z_]*@' "$out.lf" || die "README.txt: a placeholder was left"
    to_crlf "$out.lf" "$out"
    rm -f "$out.lf"
}

# stage BUILD: build/package/BUILD/Quillet-<version>-BUILD/ (what the zip and the MSI
# ship) and build/package/BUILD/symbols/Quillet-<version>-BUILD/ (the .debug files).
stage() {
    local build=$1 platform bits arch release folder symbols file relative
    read -r _ platform _ _ _ bits arch _ <<<"$(build_row "$build")"
    release=$root/build/$build/release
    folder=$stage_root/$build/Quillet-$version-$build
    symbols=$stage_root/$build/symbols/Quillet-$version-$build
    rm -rf "${stage_root:?}/$build"
    mkdir -p "$folder/examples" "$folder/include" "$folder/docs" "$symbols"
    cp "$release/Quillet.dll" "$release/Quillet.sxs.manifest" "$release/QuilletDemo.exe" "$folder/"
    cp "$release/Quillet.dll.debug" "$release/QuilletDemo.exe.debug" "$symbols/"
    if [[ -d $root/examples/automation ]]; then
        while IFS= read -r -d '' file; do
            relative=${file#"$root/examples/automation/"}
            example_excluded "$relative" && continue
            mkdir -p "$(dirname "$folder/examples/$relative")"
            cp "$file" "$folder/examples/$relative"
        done < <(find "$root/examples/automation" -type f -print0 | sort -z)
    fi
    # What a compiled client builds with: the definition and widl's header and GUIDs of it.
    cp "$root/server/Quillet.idl" "$root/build/$build/server/generated/Quillet_TLB.h" \
        "$root/build/$build/server/generated/Quillet_TLB_i.c" "$folder/include/"
    cp "$root/docs/automation.md" "$root/docs/language.md" "$root/docs/functions.md" "$folder/docs/"
    to_crlf "$root/LICENSE" "$folder/LICENSE"
    write_readme "$build" "$platform" "$bits" "$arch" "$folder/README.txt" "$release/Quillet.sxs.manifest"
    write_notices "$build" "$folder/NOTICES.txt"
}

# zip FOLDER_PARENT FOLDER_NAME ZIP: one top folder in the zip.
make_zip() {
    rm -f "$3"
    (cd "$1" && cmake -E tar cf "$3" --format=zip "$2")
}

# The registry rows of the staged DLL, from the server's own registration code.
registry_rows() {
    local build=$1 folder=$stage_root/$1/Quillet-$version-$1 tool=$root/build/win64/server/installer/quillet_installer_rows.exe
    [[ -f $tool ]] || die "$tool is missing (cmake --build --preset win64 --target quillet_installer_rows)"
    bash "$root/cmake/wine-run.sh" --prefix "$root/build/win64/wine-prefix" "$tool" \
        "$(windows_path "$folder/Quillet.dll")" QuilletDll INSTALLDIR \
        "$(windows_path "$stage_root/$build/QuilletRegistry.wxi")" </dev/null
}

# msi BUILD PRODUCT_VERSION OUTPUT: the installer of the staged files.
make_msi() {
    local build=$1 product_version=$2 output platform wixl_arch program_files win64 upgrade_code
    output=$(realpath -m "$3")
    read -r _ platform wixl_arch program_files win64 _ _ upgrade_code <<<"$(build_row "$build")"
    local base=$stage_root/$build folder=Quillet-$version-$build
    [[ -f $base/QuilletRegistry.wxi && -d $base/$folder ]] || die "nothing staged for $build: run tools/package.sh first"
    # wixl wants source paths relative to where it runs.
    (cd "$base/$folder" && find examples include docs -type f | sort |
        wixl-heat --prefix "" --directory-ref INSTALLDIR --component-group Folders \
            --var var.StageDir --win64) >"$base/Folders.wxs"
    (cd "$base" && wixl -a "$wixl_arch" -I "$base" \
        -D ProductVersion="$product_version" -D Platform="$platform" -D UpgradeCode="$upgrade_code" \
        -D ProgramFilesFolder="$program_files" -D Win64="$win64" \
        -D StageDir="$folder" \
        -o "$output" "$root/tools/package/Quillet.wxs" "$base/Folders.wxs")
}

if [[ ${1:-} == msi ]]; then
    [[ $# -eq 4 ]] || die "usage: package.sh msi BUILD VERSION FILE"
    version=$(cat "$root/build/$2/release/version.txt" 2>/dev/null) || die "build/$2 has no release"
    make_msi "$2" "$3" "$4"
    exit 0
fi
[[ $# -eq 0 ]] || die "usage: package.sh | package.sh msi BUILD VERSION FILE"

command -v wixl >/dev/null || die "wixl is missing (bash tools/setup.sh)"
for build in win64 win32; do
    targets=(quillet_release)
    [[ $build == win64 ]] && targets+=(quillet_installer_rows)
    cmake --preset "$build" </dev/null >/dev/null
    cmake --build --preset "$build" -j "$jobs" --target "${targets[@]}" </dev/null
done
version=$(cat "$root/build/win64/release/version.txt")
[[ $(cat "$root/build/win32/release/version.txt") == "$version" ]] || die "the two builds have different versions"

rm -rf "$dist"
mkdir -p "$dist"
for build in win64 win32; do
    read -r _ platform _ <<<"$(build_row "$build")"
    stage "$build"
    make_zip "$stage_root/$build" "Quillet-$version-$build" "$dist/Quillet-$version-$build.zip"
    make_zip "$stage_root/$build/symbols" "Quillet-$version-$build" "$dist/Quillet-$version-$build-symbols.zip"
    registry_rows "$build"
    make_msi "$build" "$version" "$dist/Quillet-$version-$platform.msi"
done

echo "dist/:"
(cd "$dist" && for file in *; do printf '  %-36s %10d bytes\n' "$file" "$(stat -c %s "$file")"; done)

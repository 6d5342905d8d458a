#!/usr/bin/env bash
# check-reproducible.sh's comparison of two built trees, on small fake trees: any difference
# in a shipped file fails it and is named, and so is a build folder's path in the DLL or PDB.
#   release_compare_test.sh SOURCE_DIR
source "$(dirname "$0")/release_test_lib.sh"
check=$1/scripts/check-reproducible.sh
bin=build/windows-msvc/bin/mods
tool=build/windows-msvc/bin/mirrel-check.exe

# A tree as a package build leaves it.
make_tree() {
    mkdir -p "$1/$bin" "$1/build/package"
    head -c 3000 /dev/zero | tr '\0' 'D' >"$1/$bin/MirrelGorvan.dll"
    head -c 9000 /dev/zero | tr '\0' 'P' >"$1/$bin/MirrelGorvan.pdb"
    head -c 4000 /dev/zero | tr '\0' 'T' >"$1/$tool"
    echo player >"$1/build/package/MirrelGorvan-1.0.0-win64.zip"
    echo symbols >"$1/build/package/MirrelGorvan-1.0.0-win64-symbols.zip"
    echo tools >"$1/build/package/MirrelGorvan-1.0.0-win64-tools.zip"
    echo sums >"$1/build/package/SHA256SUMS"
    echo info >"$1/build/package/BUILDINFO.txt"
}
# set_byte FILE OFFSET CHAR
set_byte() { printf '%s' "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }

fresh() {
    rm -rf "$scratch/a" "$scratch/b b"
    make_tree "$scratch/a"
    make_tree "$scratch/b b"
}
compare=(bash "$check" --compare "$scratch/a" "$scratch/b b")

fresh
expect "the same trees" 0 "same: $bin/MirrelGorvan.pdb" "same: build/package/SHA256SUMS" \
    '!DIFFERENT' -- "${compare[@]}"

fresh
set_byte "$scratch/b b/$bin/MirrelGorvan.pdb" 4660 Q
expect "one byte of the PDB" 1 \
    "DIFFERENT: $bin/MirrelGorvan.pdb, first at offset 4660 \\(0x1234\\)" \
    "same: $bin/MirrelGorvan.dll" -- "${compare[@]}"

fresh
set_byte "$scratch/b b/$bin/MirrelGorvan.pdb" 4660 Q
expect "one byte of the PDB, for a German speaker" 1 \
    "DIFFERENT: $bin/MirrelGorvan.pdb, first at offset 4660 \\(0x1234\\)" -- env LANGUAGE=de "${compare[@]}"

fresh
set_byte "$scratch/a/$bin/MirrelGorvan.dll" 0 X
expect "the first byte of the DLL" 1 "DIFFERENT: $bin/MirrelGorvan.dll, first at offset 0 " \
    -- "${compare[@]}"

fresh
set_byte "$scratch/b b/$tool" 3999 X
expect "the last byte of the tool" 1 "DIFFERENT: $tool, first at offset 3999 " \
    "same: build/package/MirrelGorvan-1.0.0-win64-tools.zip" -- "${compare[@]}"

fresh
rm "$scratch/a/build/package/MirrelGorvan-1.0.0-win64-tools.zip"
expect "no tools zip in the first build" 1 \
    "DIFFERENT: build/package/MirrelGorvan-1.0.0-win64-tools.zip is missing from the first build" \
    -- "${compare[@]}"

fresh
truncate -s 3 "$scratch/b b/build/package/MirrelGorvan-1.0.0-win64.zip"
expect "a shorter zip" 1 "DIFFERENT: build/package/MirrelGorvan-1.0.0-win64.zip: .*EOF" \
    -- "${compare[@]}"

fresh
rm "$scratch/b b/build/package/BUILDINFO.txt"
expect "a file missing from the second build" 1 \
    "DIFFERENT: build/package/BUILDINFO.txt is missing from the second build" -- "${compare[@]}"

fresh
echo extra >"$scratch/b b/build/package/extra.txt"
expect "a file only the second build makes" 1 \
    "DIFFERENT: build/package/extra.txt is missing from the first build" -- "${compare[@]}"

fresh
rm "$scratch/a/$bin/MirrelGorvan.pdb"
expect "no PDB in the first build" 1 "DIFFERENT: $bin/MirrelGorvan.pdb is missing from the first build" \
    -- "${compare[@]}"

# The same path in both, so that only the path check can see it.
for tree in "$scratch/a" "$scratch/b b"; do
    fresh
    printf 'x\0%s/mod/main.cpp\0' "$tree" >>"$scratch/a/$bin/MirrelGorvan.pdb"
    printf 'x\0%s/mod/main.cpp\0' "$tree" >>"$scratch/b b/$bin/MirrelGorvan.pdb"
    expect "the PDB names ${tree##*/} (ASCII)" 1 "PATH: $tree/$bin/MirrelGorvan.pdb names the folder" \
        -- "${compare[@]}"
done
fresh
for tree in "$scratch/a" "$scratch/b b"; do
    printf '%s\\mod\\main.cpp' "$scratch/b b" | iconv -f UTF-8 -t UTF-16LE >>"$tree/$bin/MirrelGorvan.dll"
done
expect "the DLL names a folder in UTF-16" 1 "PATH: $scratch/b b/$bin/MirrelGorvan.dll names the folder" \
    -- "${compare[@]}"
fresh
for tree in "$scratch/a" "$scratch/b b"; do
    printf 'x\0%s/tools/main.cpp\0' "$scratch/a" >>"$tree/$tool"
done
expect "the tool names a folder" 1 "PATH: $scratch/a/$tool names the folder" '!PATH: .*\.(dll|pdb) ' \
    -- "${compare[@]}"

expect "one folder given" 2 "usage" -- bash "$check" --compare "$scratch/a"
expect "a folder that does not exist" 2 "usage" -- bash "$check" --compare "$scratch/a" "$scratch/none"
finish

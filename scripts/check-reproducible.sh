#!/usr/bin/env bash
# Builds the release package twice, from two copies of the tracked sources in two folders of
# different names and depths, one after the other, and compares the DLL, the PDB, both zips
# and SHA256SUMS byte for byte. A difference names the file and its first differing offset
# (for llvm-readobj-19 / llvm-pdbutil-19 to say which field it is). Also fails when the
# DLL or the PDB holds the path of the folder it was built in.
#   bash scripts/check-reproducible.sh [WORK_FOLDER]     (default build/repro)
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-build/repro}
mkdir -p "$work"
work=$(cd "$work" && pwd)
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
fi
export SOURCE_DATE_EPOCH

trees=("$work/a/MirrelGorvan" "$work/second-build/deeper/MirrelGorvan-copy")
for tree in "${trees[@]}"; do
    bash scripts/copy-tracked.sh "$tree"
    echo "building in $tree"
    if ! bash "$tree/scripts/package.sh" --no-tests >"$tree.log" 2>&1; then
        echo "package.sh failed in $tree; its output: $tree.log" >&2
        tail -n 25 "$tree.log" >&2
        exit 1
    fi
done

status=0
products=(build/windows-msvc/bin/mods/MirrelGorvan.dll build/windows-msvc/bin/mods/MirrelGorvan.pdb)
for file in "${trees[0]}"/build/package/*; do
    products+=("build/package/$(basename "$file")")
done
for product in "${products[@]}"; do
    a=${trees[0]}/$product
    b=${trees[1]}/$product
    if [ ! -f "$b" ]; then
        echo "DIFFERENT: $product is missing from the second build"
        status=1
    elif ! difference=$(cmp -- "$a" "$b" 2>&1); then
        # cmp counts bytes from 1.
        byte=$(echo "$difference" | sed -n 's/.* differ: byte \([0-9]*\),.*/\1/p')
        if [ -n "$byte" ]; then
            offset=$((byte - 1))
            printf 'DIFFERENT: %s, first at offset %d (0x%x)\n' "$product" "$offset" "$offset"
        else
            echo "DIFFERENT: $product: $difference"
        fi
        status=1
    else
        printf 'same: %-50s %s\n' "$product" "$(sha256sum <"$a" | cut -d' ' -f1)"
    fi
done

# No folder of the build machine may show in the shipped files (ASCII or UTF-16 strings).
for tree in "${trees[@]}"; do
    for product in "${products[@]:0:2}"; do
        if { strings -a "$tree/$product"; strings -a -el "$tree/$product"; } |
            grep -F -e "$tree" -e "$work" >/dev/null; then
            echo "PATH: $tree/$product names the folder it was built in:"
            { strings -a "$tree/$product"; strings -a -el "$tree/$product"; } |
                grep -F -e "$tree" -e "$work" | head -n 5 | sed 's/^/    /'
            status=1
        fi
    done
done
exit $status

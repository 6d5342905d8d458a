#!/usr/bin/env bash
# A program database cut short at several places, or with bytes flipped in the structures
# every reader walks (the container's header and stream directory), must end the check
# with exit status 2 and a message, never a crash, a hang or a report built on it.
# Usage: damage_pdb.sh TOOL GAME.exe (its database beside it)
set -u
tool=$1 game=$2
pdb=${game%.exe}.pdb
if [ ! -e "$game" ] || [ ! -e "$pdb" ]; then
    echo "skipped: $game or its database is absent (they come from another preset's build)"
    exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
size=$(stat -c %s "$pdb")
failed=0
expect_damaged() {
    local what=$1 file=$2
    output=$(timeout 20 "$tool" --pdb "$file" "$game" 2>&1)
    status=$?
    if [ "$status" -ne 2 ] || ! grep -q "DAMAGED: .*not a readable program database" <<<"$output"; then
        echo "FAIL: $what: exit status $status"
        printf '%s\n' "$output" | tail -5
        failed=1
    else
        echo "ok: $what: $(grep -o 'not a readable program database: .*' <<<"$output")"
    fi
}
for cut in 0 31 4096 8192 $((size / 2)) $((size - 4096)) $((size - 1)); do
    head -c "$cut" "$pdb" >"$scratch/cut.pdb"
    expect_damaged "cut at $cut of $size bytes" "$scratch/cut.pdb"
done
# Superblock: magic, block size, directory size, block map address; then the block map's
# first entry (where the stream directory lies) and the directory's stream count.
u32() { od -An -tu4 -j "$1" -N4 "$pdb" | tr -d ' '; }
block_size=$(u32 32)
block_map=$(($(u32 52) * block_size))
directory=$(($(u32 "$block_map") * block_size))
for at in 0 32 44 52 "$block_map" "$directory"; do
    cp "$pdb" "$scratch/flipped.pdb"
    byte=$(od -An -tu1 -j "$at" -N1 "$pdb" | tr -d ' ')
    printf "$(printf '\\%03o' $((byte ^ 0x5A)))" |
        dd of="$scratch/flipped.pdb" bs=1 seek="$at" conv=notrunc status=none
    expect_damaged "byte $at flipped" "$scratch/flipped.pdb"
done
exit $failed

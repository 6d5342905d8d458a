#!/usr/bin/env bash
# mirrel-check at its limits: usage errors, a file over the 2 GiB it reads, and a file it
# may read but has no memory for (under a 1 GiB address-space limit). Each must end with
# exit status 2 and a message, never an abort.
# Usage: run_limits.sh TOOL MEMORY_CASE (MEMORY_CASE: 1 to run the memory-limit case; off
# under a sanitizer, whose shadow memory needs more address space than the limit leaves)
set -u
tool=$1 memory_case=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
expect() {
    local what=$1 text=$2
    shift 2
    output=$("$@" 2>&1)
    status=$?
    if [ "$status" -ne 2 ] || ! grep -qF -- "$text" <<<"$output"; then
        echo "FAIL: $what: exit status $status, expected 2 and: $text"
        printf '%s\n' "$output" | head -5
        failed=1
    else
        echo "ok: $what"
    fi
}
expect "no arguments" "usage:" "$tool"
expect "unknown option" "usage:" "$tool" --bogus game.exe
expect "two executables" "usage:" "$tool" a.exe b.exe
expect "--pdb without its file" "--pdb takes one file" "$tool" game.exe --pdb
expect "--pdb twice" "--pdb takes one file" "$tool" --pdb a.pdb --pdb b.pdb game.exe
expect "--search without --mod" "--search goes with --mod" "$tool" --search . game.exe
expect "--mod without a folder" "--mod needs GAME.exe or --search" "$tool" --mod mod.dll

# Sparse files with a valid DOS header and PE signature, so that only their size speaks.
make_image() {
    printf 'MZ' >"$1"
    truncate -s 60 "$1"
    printf '\x80\x00\x00\x00' >>"$1"
    truncate -s 128 "$1"
    printf 'PE\x00\x00' >>"$1"
    truncate -s "$2" "$1"
}
make_image "$scratch/over.exe" $((2 * 1024 * 1024 * 1024 + 1))
expect "a file over 2 GiB" "larger than the 2048 MiB this tool reads" "$tool" "$scratch/over.exe"
if [ "$memory_case" = 1 ]; then
    make_image "$scratch/big.exe" $((2 * 1024 * 1024 * 1024 - 1))
    # shellcheck disable=SC2016 # $0 and $1 are the inner bash's own arguments
    expect "2 GiB - 1 under a 1 GiB limit" "not enough memory" \
        bash -c 'ulimit -v 1048576 && exec "$0" "$1"' "$tool" "$scratch/big.exe"
fi
exit $failed

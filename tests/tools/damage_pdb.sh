#!/usr/bin/env bash
# mirrel-check on altered copies of the game's program database. Damaged ones (cut short,
# bytes flipped in the container's header and directory, nil streams, module descriptors
# missing, a block listed 200,000 times) must end with exit status 2 and a message, never a
# crash, a hang or a report built on them. Hostile and look-alike ones must get the answer a
# careful lookup gives. Each case's exit status, time and peak memory (the tool's resident
# size, where GNU time is there to say) are printed, and the slowest and the largest.
# Usage: damage_pdb.sh TOOL CASES GAME.exe MEMORY_CASE [EMULATOR]
#   CASES: the pdb_cases program that writes the altered copies; MEMORY_CASE: 1 to run the
#   cases under a memory limit (off under a sanitizer and under Wine, whose address-space
#   reservations a limit breaks); EMULATOR: Wine's runner for a Windows TOOL and CASES.
set -u
tool=$1 cases=$2 game=$3 memory_case=$4 emulator=${5:-}
pdb=${game%.exe}.pdb
if [ ! -e "$game" ] || [ ! -e "$pdb" ]; then
    echo "skipped: $game or its database is absent (they come from another preset's build)"
    exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# A Windows program sees the Linux root as drive Z:.
drive=
[ -n "$emulator" ] && drive=Z:
run() { timeout 120 ${emulator:+"$emulator"} "$@"; }
if ! run "$cases" "$drive$pdb" "$drive$scratch" >"$scratch/cases.txt" 2>&1; then
    echo "FAIL: pdb_cases: $(cat "$scratch/cases.txt")"
    exit 1
fi
failed=0 worst=0 worst_case='' largest=0 largest_case=''
# GNU time reports the peak resident size of what it runs, the tool below timeout included.
measure=()
[ -x /usr/bin/time ] && measure=(/usr/bin/time -f %M -o "$scratch/rss")
# expect WHAT STATUS TEXTS FILE [LIMIT_KIB [SECONDS]]: the check of the game with --pdb FILE;
# TEXTS separated by '|'. SECONDS (default 120) is when a run counts as hung.
expect() {
    local what=$1 want=$2 texts=$3 file=$4 limit=${5:-} seconds=${6:-120} start end ms status output text lacks=
    start=$(date +%s%N)
    if [ -n "$limit" ]; then
        output=$(bash -c 'ulimit -v "$0" && exec "${@:5}" timeout "$4" "$1" --pdb "$2" "$3"' \
            "$limit" "$tool" "$file" "$game" "$seconds" "${measure[@]}" 2>&1)
    else
        output=$("${measure[@]}" timeout "$seconds" ${emulator:+"$emulator"} "$tool" --pdb "$drive$file" \
            "$drive$game" 2>&1)
    fi
    status=$?
    local kib=0
    [ -s "$scratch/rss" ] && kib=$(tail -n1 "$scratch/rss" | tr -dc 0-9)
    rm -f "$scratch/rss"
    kib=${kib:-0}
    if [ "$kib" -gt "$largest" ]; then largest=$kib largest_case=$what; fi
    end=$(date +%s%N)
    ms=$(((end - start) / 1000000))
    if [ "$ms" -gt "$worst" ]; then worst=$ms worst_case=$what; fi
    output=$(printf '%s' "$output" | tr -d '\r')
    IFS='|' read -ra wanted <<<"$texts"
    for text in "${wanted[@]}"; do
        grep -qF -- "$text" <<<"$output" || lacks+=" [$text]"
    done
    if [ "$status" -ne "$want" ] || [ -n "$lacks" ]; then
        echo "FAIL: $what: exit status $status (expected $want), $ms ms, $((kib / 1024)) MiB; lacks:$lacks"
        printf '%s\n' "$output" | grep -E "DAMAGED|SprintPressed|STALE|result|memory" | head -6
        failed=1
    else
        echo "ok: $what: exit status $status, $ms ms, $((kib / 1024)) MiB: $(grep -m1 -oF -- "${wanted[0]}" <<<"$output")"
    fi
}
damaged="not a readable program database: "
size=$(stat -c %s "$pdb")
for cut in 0 31 4096 8192 $((size / 2)) $((size - 4096)) $((size - 1)); do
    head -c "$cut" "$pdb" >"$scratch/cut-$cut.pdb"
    expect "cut at $cut of $size bytes" 2 "$damaged" "$scratch/cut-$cut.pdb"
done
# Superblock: magic, block size, directory size, block map address; then the block map's
# first entry (where the stream directory lies) and the directory's stream count.
u32() { LC_ALL=C od -An -tu4 -j "$1" -N4 "$pdb" | tr -d ' '; }
block_size=$(u32 32)
block_map=$(($(u32 52) * block_size))
directory=$(($(u32 "$block_map") * block_size))
# The directory's size is not flipped but halved: a flip that grows it inside its last block
# leaves a file that reads the same, which is no damage.
cp "$pdb" "$scratch/short-directory.pdb"
half=$(($(u32 44) / 2))
printf '%b' "$(printf '\\0%03o\\0%03o\\0%03o\\0%03o' $((half & 255)) $((half >> 8 & 255)) $((half >> 16 & 255)) $((half >> 24)))" |
    dd of="$scratch/short-directory.pdb" bs=1 seek=44 conv=notrunc status=none
expect "directory size halved" 2 "$damaged" "$scratch/short-directory.pdb"
for at in 0 32 52 "$block_map" "$directory"; do
    cp "$pdb" "$scratch/flipped-$at.pdb"
    byte=$(LC_ALL=C od -An -tu1 -j "$at" -N1 "$pdb" | tr -d ' ')
    printf '%b' "$(printf '\\0%03o' $((byte ^ 0x5A)))" |
        dd of="$scratch/flipped-$at.pdb" bs=1 seek="$at" conv=notrunc status=none
    expect "byte $at flipped" 2 "$damaged" "$scratch/flipped-$at.pdb"
done
expect "nil info stream" 2 "${damaged}the info stream (stream 1) is a nil stream" "$scratch/nil-info.pdb"
expect "nil debug information stream" 2 \
    "${damaged}the debug information stream (stream 3) is a nil stream" "$scratch/nil-dbi.pdb"
for part in globals publics; do
    expect "nil $part stream" 2 "${damaged}the $part stream (stream |) is a nil stream" \
        "$scratch/nil-$part.pdb"
done
expect "nil symbol record stream" 2 "${damaged}the symbol record stream (stream |) is a nil stream" \
    "$scratch/nil-symbols.pdb"
expect "nil module symbol streams" 2 \
    "${damaged}the module's symbol stream (stream |) is a nil stream" "$scratch/nil-modules.pdb"
expect "no module descriptors, the file information counting them" 2 \
    "${damaged}a procedure reference names module | of 0" "$scratch/no-modules.pdb"
expect "one block listed 200,000 times for the publics" 2 "$damaged|, which a stream already holds" \
    "$scratch/repeated-block-publics.pdb"
# Too long for the symbol service, so passed over: the real public after them is found.
expect "ten publics nesting templates 9,300 deep" 0 \
    "found in the program database: public ?SprintPressed@AFGCharacterPlayer@@QEAAXXZ at" \
    "$scratch/nested-templates.pdb"
# lld-link writes age 1; the copy says 2 with the same GUID.
# Within the bound, as deep as names can nest: undecorated without exhausting the stack
# (1 MiB for the Windows tool's thread), and of another signature than the real ones, which
# come after them.
expect "publics nesting as deep as 2,000 bytes allow" 0 \
    "found in the program database: public ?SprintPressed@AFGCharacterPlayer@@QEAAXP|result: OK" \
    "$scratch/nested-within-bound.pdb"
# The old directory (stream 0), one block listed 200,000 times, named as a stream the
# lookup reads: refused at once, for it is held to no rule on its blocks.
for role in globals publics symbols sections; do
    expect "the old directory named as the $role stream" 2 \
        "${damaged}the |(stream 0) is the old stream directory" "$scratch/old-directory-as-$role.pdb"
done
expect "the old directory sharing the symbol records' blocks" 0 \
    "matches the executable|found in the program database: procedure AFGCharacterPlayer::SprintPressed at|result: OK" \
    "$scratch/old-directory-shares-blocks.pdb"
# Two (ten) million hash records all pointing at one record of 64 KiB: each record is read
# once, so the lookup ends long before a run that read it millions of times would.
expect "two million globals' records pointing at one record" 0 \
    "found in the program database: public ?SprintPressed@AFGCharacterPlayer@@QEAAXXZ at|result: OK" \
    "$scratch/one-record-for-all-globals.pdb" "" 20
expect "ten million publics' records pointing at one record" 0 \
    "found in the program database: public ?SprintPressed@AFGCharacterPlayer@@QEAAXXZ at|result: OK" \
    "$scratch/one-record-for-all-publics.pdb" "" 15
# Ten thousand publics as deeply nested as the bound allows, none of the wanted name: naming
# the wanted class and member in a namespace, they cost more to undecorate than their bytes
# justify, and the lookup stops; of another class, none is undecorated and the real one
# after them is found.
expect "ten thousand nested publics of the wanted class in a namespace" 2 \
    "${damaged}its publics hold more names to undecorate than a database of" \
    "$scratch/many-nested-publics-namespaced.pdb" "" 20
expect "ten thousand nested publics of another class" 0 \
    "found in the program database: public ?SprintPressed@AFGCharacterPlayer@@QEAAXXZ at|result: OK" \
    "$scratch/many-nested-publics-other-class.pdb" "" 20
# The debug information's age is the one compared with the executable's.
expect "the info stream's age raised alone" 0 "matches the executable|result: OK" \
    "$scratch/next-info-age.pdb"
expect "the debug information's age raised alone" 1 "STALE: |age 2; the executable's: GUID" \
    "$scratch/next-dbi-age.pdb"
expect "an empty debug information stream" 1 "not in the program database|result: INCOMPLETE" \
    "$scratch/empty-dbi.pdb"
expect "the section header stream one past the directory" 2 \
    "${damaged}the section header stream (stream |) is not in the stream directory's" \
    "$scratch/sections-past-the-directory.pdb"
# 2,001 bytes are passed over, 2,000 taken apart: the public at 0x20 is found.
expect "publics one byte past the name bound and exactly at it" 0 \
    "@Z at 0001:00000020, RVA|result: OK" "$scratch/names-at-the-bound.pdb"
# A 265-byte public whose back-references render it to gigabytes: not taken apart, and the
# real public after it is found.
expect "a public of exponential rendering" 0 \
    "found in the program database: public ?SprintPressed@AFGCharacterPlayer@@QEAAXXZ at|result: OK" \
    "$scratch/exponential-public.pdb" "" 20
expect "the same GUID with the next age" 1 "STALE: |age 2; the executable's: GUID" \
    "$scratch/next-age.pdb"
expect "publics only, another class's member of the same name first" 0 \
    "found in the program database: public ?SprintPressed@AFGCharacterPlayer@@QEAAXXZ at|found in the program database: public ?SprintReleased@AFGCharacterPlayer@@QEAAXXZ at|result: OK" \
    "$scratch/publics-other-class-first.pdb"
if [ "$memory_case" = 1 ]; then
    # Its publics must all be read, with 3 GiB of records: more than the limit leaves.
    expect "3 GiB of symbol records under a 2 GB limit" 2 "not enough memory" \
        "$scratch/huge-symbol-records.pdb" 2000000
    # A valid database followed by zeros up to 4 GiB (sparse): only what the lookup needs
    # is read.
    cp "$pdb" "$scratch/padded.pdb"
    truncate -s 4G "$scratch/padded.pdb"
    expect "a valid database padded to 4 GiB under a 2 GB limit" 0 \
        "matches the executable" "$scratch/padded.pdb" 2000000
fi
echo "slowest: $worst_case, $worst ms"
[ ${#measure[@]} -gt 0 ] && echo "largest: $largest_case, $((largest / 1024)) MiB"
exit $failed

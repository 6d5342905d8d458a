#!/usr/bin/env bash
# mirrel-check --mod on its costliest inputs (see tests/tools/make_mod_cases.cpp): wall time
# and peak memory (GNU time) for a DLL whose name table points a million times at one long
# name, for a mod importing from 20,000 missing DLLs against a folder of 10,000 files, and for
# a thousand missing names that nest templates as deep as the demangler is let go, against a
# thousand exports of the same member, and for 10,000 imports each forwarded to the bound.
# Usage: bench/mod_check_worst.sh MIRREL_CHECK MOD_CHECK_CASES [WORK_DIR]
set -euo pipefail
tool=$(realpath "$1") cases=$(realpath "$2") work=${3:-$(mktemp -d)}
[ -e "$work/forwards/lib.dll" ] || "$cases" "$work"
measure() {
    local what=$1
    shift
    local status=0
    /usr/bin/time -v -o "$work/time.txt" "$tool" --mod "$@" >"$work/out.txt" 2>&1 || status=$?
    printf '%s: exit %d, %s (m:ss), %s KiB at most; %s\n' "$what" "$status" \
        "$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time.txt")" \
        "$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")" \
        "$(grep -m1 '^result' "$work/out.txt" || true)"
}
measure "1,048,576 pointers at one name" "$work/repeated/mod.dll" --search "$work/repeated"
measure "20,000 missing DLLs, 10,000 files" "$work/folders/mod.dll" \
    --search "$work/folders/files" --search "$work/folders/files"
measure "1,000 nested names against 1,000" "$work/nested/mod.dll" --search "$work/nested"
measure "10,000 imports forwarded 64 times" "$work/forwards/mod.dll" --search "$work/forwards"

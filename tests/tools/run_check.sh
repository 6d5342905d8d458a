#!/usr/bin/env bash
# Runs mirrel-check on a file as a modder would and checks its exit status and that its
# output holds each of the texts of a golden file.
# Usage: run_check.sh STATUS FILE OPTION EXPECTED TOOL [EMULATOR]
#   FILE: FIFO for a fresh named pipe with no writer; OPTION: - for none, else options
#   separated by spaces (--json, --pdb FILE); EXPECTED: the golden file, one text a line
#   (see expect_golden.sh); EMULATOR: Wine's runner for a Windows TOOL.
set -u
status=$1 file=$2 option=$3 expected=$4 tool=$5 emulator=${6:-}
if [ "$file" = FIFO ]; then
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    file=$scratch/game.exe
    mkfifo "$file"
fi
if [ ! -e "$file" ]; then
    echo "skipped: $file is absent (it comes from another preset's build)"
    exit 77
fi
args=()
[ "$option" != "-" ] && read -ra args <<<"$option"
if [ -n "$emulator" ]; then
    # Wine's Z: drive is the Linux root: the Windows tool is given every path on it.
    for i in "${!args[@]}"; do
        [[ ${args[i]} == /* ]] && args[i]=Z:${args[i]}
    done
    output=$("$emulator" "$tool" "${args[@]}" "Z:$file" 2>&1)
else
    output=$("$tool" "${args[@]}" "$file" 2>&1)
fi
actual=$?
output=$(printf '%s' "$output" | tr -d '\r')
printf '%s\n' "$output"
# The one difference between the platforms: the Windows tool joins a folder and a file name
# with a backslash, and the texts are written with '/'.
[ -n "$emulator" ] && output=${output//\\//}
source "$(dirname "${BASH_SOURCE[0]}")/expect_golden.sh"
expect_golden "$status" "$actual" "$output" "$expected"

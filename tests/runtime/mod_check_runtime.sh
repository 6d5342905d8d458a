#!/usr/bin/env bash
# mirrel-check --mod on the Windows build's module in a game folder that carries one of
# Microsoft's runtimes beside the loader, as it is or with the file version in both DLLs'
# version resources rewritten to an older one, and checks its status and its output.
# Usage: mod_check_runtime.sh STATUS CACHE VERSION AS_VERSION WINDOWS_BIN SYSTEM_DIR TEXTS TOOL
#   AS_VERSION: "-" leaves the DLLs as they are; MAJOR.MINOR.BUILD.REVISION rewrites them.
#   TEXTS separated by '|'. Exit 77 (skipped) when the runtime or the Windows build is absent.
set -u
status=$1 cache=$2 version=$3 as=$4 bin=$5 system=$6 texts=$7 tool=$8
source "$(dirname "${BASH_SOURCE[0]}")/runtime_in_cache.sh"
require_runtime "$cache" "$version"
mod=$bin/mods/MirrelGorvan.dll
if [ ! -e "$mod" ] || [ ! -e "$bin/xinput1_3.dll" ] || [ ! -d "$system" ]; then
    echo "SKIPPED: $mod, its loader or $system is absent (it comes from another preset's build)"
    exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The fixed file info follows its signature 0xFEEF04BD: the file version as two 32-bit
# words, MAJOR<<16|MINOR and BUILD<<16|REVISION, then the product version the same way.
fixed_info_at() {
    LC_ALL=C grep -obUaP '\xbd\x04\xef\xfe' "$1" | head -n 1 | cut -d: -f1
}
le16() { printf '%b' "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8)))"; }
rewrite_version() {
    local file=$1 at major minor build revision
    IFS=. read -r major minor build revision <<<"$2"
    at=$(fixed_info_at "$file")
    [ -n "$at" ] || { echo "no fixed file info in $file"; exit 2; }
    { le16 "$minor"; le16 "$major"; le16 "$revision"; le16 "$build"
      le16 "$minor"; le16 "$major"; le16 "$revision"; le16 "$build"; } |
        dd of="$file" bs=1 seek=$((at + 8)) conv=notrunc status=none
}

game=$scratch/game
mkdir -p "$game"
cp "$bin/xinput1_3.dll" "$game/"
for dll in "${dlls[@]}"; do
    cp "$runtime/$dll" "$game/"
    [ "$as" = "-" ] || rewrite_version "$game/$dll" "$as"
done

# The game's folder first, as the loader searches it, then the system's.
output=$("$tool" --mod "$mod" --search "$game" --search "$system" 2>&1)
actual=$?
printf '%s\n' "$output"
source "$(dirname "${BASH_SOURCE[0]}")/../support/expect_output.sh"
expect_output "$status" "$actual" "$output" "$texts"

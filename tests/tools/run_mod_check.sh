#!/usr/bin/env bash
# Runs mirrel-check --mod on the Windows build's module as a modder would, with the search
# folders of one scenario, and checks its exit status and that its output holds each text
# of a golden file.
# Usage: run_mod_check.sh STATUS SCENARIO WINDOWS_BIN SYSTEM_DIR EXPECTED TOOL [EMULATOR]
#   SCENARIO: wine (the stand-in loader, then the system folder), loader-NAME (that loader
#   variant instead), no-vcruntime, old-msvcp (msvcp120 under msvcp140's name),
#   damaged-ucrt (a ucrtbase.dll cut short), case-twins (the loader beside a junk file whose
#   name differs only in case), case-twins-unspelt (the same, neither spelt as imported),
#   absent-folder and file-folder (a --search that is no folder); any of them with -json
#   appended runs with --json; EXPECTED the golden file, one text a line, a text after '!'
#   one that must be absent (see expect_golden.sh). In its texts, {game} stands for the game
#   folder as the tool was given it and {sep} for the separator the tool joins a folder and
#   a file name with: '/' on Linux, '\' in the Windows build (its native one).
set -u
status=$1 scenario=$2 bin=$3 system=$4 expected=$5 tool=$6 emulator=${7:-}
mod=$bin/mods/MirrelGorvan.dll
if [ ! -e "$mod" ] || [ ! -d "$system" ]; then
    echo "skipped: $mod or $system is absent (it comes from another preset's build)"
    exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# A system folder of links to the real one, less what the scenario takes away.
system_without() {
    mkdir -p "$scratch/system"
    find "$system" -maxdepth 1 -name '*.dll' ! -name "$1" -exec ln -s -t "$scratch/system" {} +
}
game=$bin
search=$system
options=()
if [ "${scenario%-json}" != "$scenario" ]; then
    scenario=${scenario%-json}
    options=(--json)
fi
case $scenario in
    wine) ;;
    loader-*)
        game=$bin/$scenario
        [ -e "$game/xinput1_3.dll" ] || { echo "skipped: $game is absent"; exit 77; } ;;
    no-vcruntime) system_without vcruntime140.dll; search=$scratch/system ;;
    old-msvcp)
        system_without msvcp140.dll; search=$scratch/system
        cp "$system/msvcp120.dll" "$search/msvcp140.dll" ;;
    damaged-ucrt)
        system_without ucrtbase.dll; search=$scratch/system
        head -c 1000 "$system/ucrtbase.dll" >"$search/ucrtbase.dll" ;;
    case-twins|case-twins-unspelt)
        # Only a case-sensitive file system holds both; made here, from Linux, for both tools.
        game=$scratch/game
        mkdir -p "$game"
        spelt=xinput1_3.dll
        [ "$scenario" = case-twins-unspelt ] && spelt=Xinput1_3.dll
        cp "$bin/xinput1_3.dll" "$game/$spelt"
        printf 'not a DLL' >"$game/XINPUT1_3.DLL" ;;
    absent-folder) search=$scratch/absent ;;
    file-folder) search=$mod ;;
    *) echo "unknown scenario $scenario"; exit 2 ;;
esac
drive=
sep=/
[ -n "$emulator" ] && drive=Z: sep=\\
# The game's folder comes first, as the loader searches it first.
if [ -n "$emulator" ]; then
    output=$("$emulator" "$tool" "${options[@]}" --mod "Z:$mod" --search "Z:$game" --search "Z:$search" 2>&1)
else
    output=$("$tool" "${options[@]}" --mod "$mod" --search "$game" --search "$search" 2>&1)
fi
actual=$?
output=$(printf '%s' "$output" | tr -d '\r')
printf '%s\n' "$output"
source "$(dirname "${BASH_SOURCE[0]}")/expect_golden.sh"
expect_golden "$status" "$actual" "$output" "$expected" game "$drive$game" sep "$sep"

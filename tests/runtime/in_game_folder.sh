#!/usr/bin/env bash
# Lays out a game folder as a player has it, with one of Microsoft's runtimes beside the game,
# runs a command there and checks that every Windows process it started loaded Microsoft's
# msvcp140.dll and vcruntime140.dll from that folder, not Wine's (and the runtime's
# vcruntime140_1.dll, where it has one and it is loaded).
# Usage: in_game_folder.sh CACHE VERSION FOLDER [DEST=]FILE... -- COMMAND...
#   CACHE/VERSION holds the runtime (scripts/fetch-msvc-runtimes.sh); each FILE is copied to
#   FOLDER/DEST (a path relative to FOLDER), or into FOLDER itself. The command runs Windows
#   programs through wine-native-runtime.sh, which logs their loads to FOLDER/loaddll.log.
# Exit status: the command's, 1 when the runtime was not the one loaded, 77 (skipped) when
# the runtime is not in the cache.
set -u
cache=$1 version=$2 folder=$3
shift 3
source "$(dirname "${BASH_SOURCE[0]}")/runtime_in_cache.sh"
require_runtime "$cache" "$version"

rm -rf "$folder"
mkdir -p "$folder"
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    case $1 in
        *=*) dest=$folder/${1%%=*} source=${1#*=} ;;
        *) dest=$folder/$(basename "$1") source=$1 ;;
    esac
    mkdir -p "$(dirname "$dest")"
    cp "$source" "$dest" || exit 1
    shift
done
shift
cp "$runtime"/*.dll "$folder/" || exit 1

export MIRREL_LOADDLL_LOG=$folder/loaddll.log
: >"$MIRREL_LOADDLL_LOG"
"$@"
status=$?

# Wine names each file it loads as a Windows path with its backslashes doubled.
windows_folder="Z:$(printf '%s' "$folder" | sed 's|/|\\\\|g')"
starts=$(grep -c '^== start' "$MIRREL_LOADDLL_LOG")
if [ "$starts" -eq 0 ]; then
    echo "FAIL: no Windows program ran through wine-native-runtime.sh"
    exit 1
fi
for path in "$runtime"/*.dll; do
    dll=$(basename "$path")
    native=$(grep -aciF "Loaded L\"$windows_folder\\\\$dll\" at " "$MIRREL_LOADDLL_LOG")
    native_lines=$(grep -aiF "Loaded L\"$windows_folder\\\\$dll\" at " "$MIRREL_LOADDLL_LOG" |
        grep -c ': native$')
    other=$(grep -aiE "Loaded L\"[^\"]*\\\\$dll\" at " "$MIRREL_LOADDLL_LOG" |
        grep -viF "$windows_folder\\\\$dll\"" | head -n 1)
    required=$starts
    case " ${dlls[*]} " in *" $dll "*) ;; *) required=$native ;; esac
    if [ "$native" -lt "$required" ] || [ "$native_lines" -ne "$native" ] || [ -n "$other" ]; then
        echo "FAIL: $dll: $native_lines native load(s) from $windows_folder for $starts process(es)${other:+; also: $other}"
        grep -ai "$dll" "$MIRREL_LOADDLL_LOG" | head -n 5
        exit 1
    fi
done
echo "Microsoft's runtime $version: $(cd "$runtime" && echo *.dll) loaded from the game folder in all $starts process(es)"
exit $status

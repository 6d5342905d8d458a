#!/usr/bin/env bash
# Copies the sources into a fresh folder: a clean tree to build a release from, with no build
# folders or stray files. From a git checkout (its top level is this folder) the files git
# tracks, as they are in the working tree; from an unpacked source archive, which has no git
# of its own, every file but the build folder. A folder inside some other repository is not a
# checkout: that repository's list of files says nothing about this one.
#   bash scripts/copy-tracked.sh DEST
set -euo pipefail
dest=$1
cd "$(dirname "$0")/.."
root=$(pwd -P)
rm -rf "$dest"
list=$(mktemp)
trap 'rm -f "$list"' EXIT
if top=$(git rev-parse --show-toplevel 2>/dev/null) && [ "$(cd "$top" && pwd -P)" = "$root" ]; then
    git ls-files -z | while IFS= read -r -d '' file; do
        [ -e "$file" ] && printf '%s\0' "$file"
    done >"$list"
else
    # Listed before DEST exists, so that a DEST inside this folder is not copied into itself.
    find . -path ./build -prune -o \( -type f -o -type l \) -printf '%P\0' | LC_ALL=C sort -z >"$list"
fi
mkdir -p "$dest"
tar --null -T "$list" -cf - | tar -xf - -C "$dest"

#!/usr/bin/env bash
# Copies the sources into a fresh folder: a clean tree to build a release from, with no build
# folders or stray files. From a git checkout (its top level is this folder) the files git
# tracks, as they are in the working tree; from an unpacked source archive, which has no git
# of its own, every file but the build folder. A folder inside some other repository is not a
# checkout: that repository's list of files says nothing about this one.
# A tracked file deleted from the working tree is left out; a tracked link is copied as a
# link, wherever it points.
#   bash scripts/copy-tracked.sh DEST
set -euo pipefail
dest=$1
cd "$(dirname "$0")/.."
root=$(pwd -P)
# A GIT_DIR, GIT_WORK_TREE or GIT_INDEX_FILE of the caller's would name another repository's
# files: this checkout is the one listed.
# Its settings (GIT_CONFIG_*, a safe.directory say) stay.
# shellcheck disable=SC2046
unset $(git rev-parse --local-env-vars 2>/dev/null | grep -v '^GIT_CONFIG')
rm -rf "$dest"
list=$(mktemp)
trap 'rm -f "$list"' EXIT
if top=$(git rev-parse --show-toplevel 2>/dev/null) && [ "$(cd "$top" && pwd -P)" = "$root" ]; then
    git ls-files -z | while IFS= read -r -d '' file; do
        if [ -e "$file" ] || [ -L "$file" ]; then
            printf '%s\0' "$file"
        fi
    done >"$list"
else
    # Listed before DEST exists, so that a DEST inside this folder is not copied into itself.
    find . -path ./build -prune -o \( -type f -o -type l \) -printf '%P\0' | LC_ALL=C sort -z >"$list"
fi
mkdir -p "$dest"
LC_ALL=C tar --null -T "$list" -cf - | LC_ALL=C tar -xf - -C "$dest"

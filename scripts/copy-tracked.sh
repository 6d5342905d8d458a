#!/usr/bin/env bash
# Copies the files git tracks, as they are in the working tree, into a fresh folder: a clean
# tree to build a release from, with no build folders or stray files of the checkout.
#   bash scripts/copy-tracked.sh DEST
set -euo pipefail
dest=$1
cd "$(dirname "$0")/.."
rm -rf "$dest"
mkdir -p "$dest"
git ls-files -z | while IFS= read -r -d '' file; do
    [ -e "$file" ] && printf '%s\0' "$file"
done | tar --null -T - -cf - | tar -xf - -C "$dest"

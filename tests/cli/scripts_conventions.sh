#!/usr/bin/env bash
# The scripts that take options, each run from a copy that holds only it and CMakeLists.txt
# (where the version comes from): --help, --version and a usage error must answer before
# anything is installed or built, which a copy without the other scripts would fail at.
# play.sh --help lists every option the game's usage lists.
#   scripts_conventions.sh SOURCE_DIR VERSION GAME
set -u
source_dir=$1 version=$2 game=$3
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/scripts"
cp "$source_dir/CMakeLists.txt" "$scratch/"
failed=0
for script in play.sh check-reproducible.sh; do
    cp "$source_dir/scripts/$script" "$scratch/scripts/"
done
bash "$here/conventions.sh" play.sh "$version" "--windows|--plot FILE.png" --bogus \
    bash "$scratch/scripts/play.sh" || failed=1
bash "$here/conventions.sh" check-reproducible.sh "$version" "--compare TREE_A TREE_B" \
    --bogus bash "$scratch/scripts/check-reproducible.sh" || failed=1

game_options=$("$game" --help | LC_ALL=C grep -o -- '--[a-z-]*' | LC_ALL=C sort -u)
play_help=$(bash "$scratch/scripts/play.sh" --help)
for option in $game_options; do
    [ "$option" = --help ] || [ "$option" = --version ] && continue
    if ! grep -qE -- "^ +$option( |$)" <<<"$play_help"; then
        echo "FAIL: play.sh --help does not list the game's option $option"
        failed=1
    fi
done
[ $failed -eq 0 ] && echo "ok: play.sh lists the game's options"
exit $failed

#!/usr/bin/env bash
# The module's set-up on a game whose program database is large, under Wine.
# Relinks the Windows build's withheld stand-in game with FUNCTIONS filler functions
# (default 1,000,000; generated as bench/pdb_lookup.sh does, with clang-cl, two at a time)
# and reports, best of RUNS (default 3):
#   - both sprint names through the project's reader and through the symbol service alone
#     (the game's --symbol-routes), each with its time and the private memory the process
#     holds afterwards;
#   - the shipped DLL's load and set-up in that game and in the game that exports the two
#     functions (--time-setup: from loading the library to its "Finished" line), and the
#     private memory after it;
#   - the sprint session on the large game, whose trace must be the Linux game's.
# Usage: [RUNS=N] [SETUP_ONLY=1] bench/setup_pdb.sh WINDOWS_BUILD [FUNCTIONS] [WORK_DIR]
#   SETUP_ONLY: leave out the two ways alone (the service's takes minutes at a million).
#   WINDOWS_BUILD: the windows-msvc build folder (its bin/, wine-run.sh and build.ninja).
set -euo pipefail
source "$(dirname "$0")/filler_units.sh"
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "$1") functions=${2:-1000000} work=${3:-$(mktemp -d)}
runs=${RUNS:-3}
run=$build/wine-run.sh
game=FactoryGame-Win64-Shipping
files=10
mkdir -p "$work/game" "$work/cwd"
work=$(realpath "$work")
cd "$work"
if [ ! -e "unit$((files - 1)).obj" ]; then
    echo "generating $functions functions in $files files under $work"
    write_filler_units "$functions" "$files"
    for ((f = 0; f < files; ++f)); do
        clang-cl-19 /nologo /c /Z7 /O1 /GS- "unit$f.cpp" "/Founit$f.obj" &
        if (($(jobs -r | wc -l) >= 2)); then wait -n; fi
    done
    wait
fi
if [ ! -e "game/$game.pdb" ] || [ "$build/bin/withheld/$game.exe" -nt "game/$game.exe" ]; then
    # The build's own link of the withheld game, with the filler objects and every function
    # kept (the build drops unreferenced ones).
    link=$(ninja -C "$build" -t commands "bin/withheld/$game.exe" | tail -1 |
        sed -e 's/.*-- \(\/usr\/bin\/lld-link[^&]*\)&&.*/\1/')
    link=$(sed -e "s|/out:[^ ]*|/out:$work/game/$game.exe|" -e "s|/pdb:[^ ]*|/pdb:$work/game/$game.pdb|" \
        -e "s|/implib:[^ ]*|/implib:$work/game.lib|" -e 's|/OPT:REF|/OPT:NOREF|' <<<"$link")
    (cd "$build" && eval "$link $work/unit*.obj")
    cp "$build/bin/xinput1_3.dll" game/
fi
echo "game.pdb: $(stat -c %s "game/$game.pdb") bytes, $functions filler functions"
big=$work/game/$game.exe exported=$build/bin/$game.exe module=$build/bin/mods/MirrelGorvan.dll
WINEPREFIX=${MIRREL_WINEPREFIX:-$build/wineprefix} /usr/lib/wine/wineserver -p30 || true
cat "game/$game.pdb" "game/$game.exe" >/dev/null

private() { sed -n 's/.*private memory \([0-9]*\) KiB.*/\1/p' <<<"$1"; }
# best LABEL COMMAND...: the run with the least time, where the time is what the program
# printed as "in X ms" or "set-up: X ms".
best() {
    local label=$1 out ms best_ms='' best_out=''
    shift
    for ((r = 0; r < runs; ++r)); do
        out=$(cd cwd && "$@" 2>&1 | tr -d '\r')
        ms=$(grep -oE '(in|set-up:) [0-9.]+ ms' <<<"$out" | head -1 | grep -oE '[0-9.]+')
        [ -n "$ms" ] || { echo "$label: no time in: $out"; return 1; }
        if [ -z "$best_ms" ] || awk -v a="$ms" -v b="$best_ms" 'BEGIN { exit !(a < b) }'; then
            best_ms=$ms best_out=$out
        fi
    done
    last_ms=$best_ms last_kib=$(private "$best_out")
    echo "$label: $best_ms ms, private memory afterwards $last_kib KiB (best of $runs)"
    grep -E "^(database|service):" <<<"$best_out" | sed 's/^/    /' || true
}
if [ -z "${SETUP_ONLY:-}" ]; then
    best "both names through the project's reader" "$run" "$big" --symbol-routes database
    best "both names through the symbol service" "$run" "$big" --symbol-routes service
    best "neither (the exported game, by its exports)" "$run" "$exported" --symbol-routes lookup
fi

printf 'resources\nunload\n' >setup.txt
best "exported game: load and set-up" "$run" "$exported" --module "Z:$module" --script "Z:$work/setup.txt" --time-setup
exported_ms=$last_ms exported_kib=$last_kib
best "$functions-function game: load and set-up" "$run" "$big" --module "Z:$module" --script "Z:$work/setup.txt" \
    --time-setup --withhold-sprint-symbols
awk -v a="$last_ms" -v b="$exported_ms" -v c="$last_kib" -v d="$exported_kib" 'BEGIN {
        printf "set-up on the large game less the exported game: %+.1f ms, %+d KiB private memory\n", a - b, c - d }'

# The sprint session: the Linux game's trace.
(cd cwd && "$run" "$big" --module "Z:$module" --script "Z:$here/tests/session/scripts/sprint-on-ground.txt" \
    --summary --withhold-sprint-symbols --trace Z:"$work/trace.csv" >session.out 2>session.err) || true
tr -d '\r' <cwd/session.err | grep -E "sprint bodies" || true
if tr -d '\r' <trace.csv | cmp -s - "$here/tests/session/expected/sprint-replaced.csv"; then
    echo "sprint session trace: the same as the Linux game's (tests/session/expected/sprint-replaced.csv)"
else
    echo "sprint session trace: DIFFERENT from tests/session/expected/sprint-replaced.csv"
    exit 1
fi

#!/usr/bin/env bash
# Four games started at once in one working folder, ROUNDS times: each must find the user's
# values, and the file must end holding them in the fixed layout, with no copy made and no
# temporary file left.
#   concurrent_start.sh WORKDIR ROUNDS SEED EXPECTED CRLF GAME [EMULATOR]
set -euo pipefail
work=$1 rounds=$2 seed=$3 expected=$4 crlf=$5 game=$6 emulator=${7:-}
script=$work/script.txt

want=$(cat "$expected")
if [ "$crlf" = ON ]; then want=$(sed 's/$/\r/' "$expected" | head -c -1); fi

for round in $(seq 1 "$rounds"); do
    rm -rf "$work"
    mkdir -p "$work/config"
    cp "$seed" "$work/config/MirrelGorvan.cfg"
    echo "say started" >"$script"
    cd "$work"
    pids=()
    for game_number in 1 2 3 4; do
        $emulator "$game" --script "$script" >"out$game_number" 2>&1 &
        pids+=($!)
    done
    for pid in "${pids[@]}"; do
        wait "$pid" || { echo "round $round: a game failed"; cat out*; exit 1; }
    done
    for game_number in 1 2 3 4; do
        grep -q "Finished MirrelGorvan setup!" "out$game_number" ||
            { echo "round $round: game $game_number did not set up"; cat "out$game_number"; exit 1; }
    done
    have=$(cat config/MirrelGorvan.cfg)
    if [ "$have" != "$want" ]; then
        echo "round $round: the file holds"; cat -A config/MirrelGorvan.cfg; exit 1
    fi
    leftovers=$( (cd config && printf '%s\n' *) | grep -v '^MirrelGorvan.cfg$' || true)
    if [ -n "$leftovers" ]; then echo "round $round: left behind: $leftovers"; exit 1; fi
    cd - >/dev/null
done
echo "$rounds rounds: all games kept the user's values"

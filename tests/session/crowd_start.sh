#!/usr/bin/env bash
# A crowd of games started at once on a configuration file larger than the module reads (the
# user's values, then 2 MiB of spaces), then one more, as a player starts again; ROUNDS
# times. No round may lose the user's original: the crowd leaves it somewhere in config/,
# and after the one more it is the backup, byte for byte, beside the defaults, with nothing
# else left.
#   crowd_start.sh WORKDIR ROUNDS GAMES DEFAULTS CRLF GAME [EMULATOR]
set -euo pipefail
work=$1 rounds=$2 games=$3 defaults=$4 crlf=$5 game=$6 emulator=${7:-}

want=$(cat "$defaults")
if [ "$crlf" = ON ]; then want=$(sed 's/$/\r/' "$defaults" | head -c -1); fi

rm -rf "$work"
mkdir -p "$work"
original=$work/original.cfg
printf '{"Mirrel percentage": 0.5, "Gorvan percentage": 2.0}' >"$original"
head -c $((2 * 1024 * 1024)) /dev/zero | tr '\0' ' ' >>"$original"
echo "say started" >"$work/script.txt"

start() { # number
    $emulator "$game" --script ../script.txt >"out$1" 2>&1
}

kept_somewhere() {
    for file in config/*; do
        if cmp -s "$file" "$original"; then return 0; fi
    done
    return 1
}

forgiven=0
for round in $(seq 1 "$rounds"); do
    rm -rf "$work/game"
    mkdir -p "$work/game/config"
    cp "$original" "$work/game/config/MirrelGorvan.cfg"
    cd "$work/game"
    pids=()
    for number in $(seq 1 "$games"); do
        start "$number" &
        pids+=($!)
    done
    for index in "${!pids[@]}"; do
        status=0
        wait "${pids[$index]}" || status=$?
        [ "$status" -eq 0 ] && continue
        number=$((index + 1))
        # Under Wine a program can fail to start when many start at once: it printed nothing,
        # not even the module's set-up line. Once in a run that is Wine's, and the round is
        # judged on the games that ran.
        if [ ! -s "out$number" ] && [ "$forgiven" -eq 0 ]; then
            echo "round $round: game $number printed nothing and ended with $status"
            forgiven=1
            continue
        fi
        echo "round $round: game $number ended with $status"
        cat out*
        exit 1
    done
    kept_somewhere || { echo "round $round: after $games games the user's original is gone"; ls -l config; exit 1; }
    start again || { echo "round $round: the game after them failed"; cat outagain; exit 1; }
    cmp -s config/MirrelGorvan.cfg.bak "$original" ||
        { echo "round $round: the backup is not the user's original"; ls -l config; exit 1; }
    have=$(cat config/MirrelGorvan.cfg)
    if [ "$have" != "$want" ]; then
        echo "round $round: the file holds"; cat -A config/MirrelGorvan.cfg; exit 1
    fi
    left=$( (cd config && printf '%s\n' *) | grep -v -x -e 'MirrelGorvan.cfg' -e 'MirrelGorvan.cfg.bak' || true)
    if [ -n "$left" ]; then echo "round $round: left behind: $left"; ls -l config; exit 1; fi
    cd - >/dev/null
done
echo "$rounds rounds of $games games and one more: the user's original was always kept"

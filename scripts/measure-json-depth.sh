#!/usr/bin/env bash
# Finds the deepest document the JSON library copies, compares and serialises on a 1 MiB
# stack, for each build that has the probe: bash scripts/measure-json-depth.sh [PRESET...]
set -uo pipefail
cd "$(dirname "$0")/.." || exit

run_probe() {  # preset depth
    if [ "$1" = windows-msvc ]; then
        (timeout 120 build/windows-msvc/wine-run.sh build/windows-msvc/bin/json_depth_probe.exe "$2") \
            >/dev/null 2>&1
    else
        (timeout 60 "build/$1/bin/json_depth_probe" "$2") >/dev/null 2>&1
    fi
}

for preset in "${@:-linux asan windows-msvc}"; do
    for p in $preset; do
        low=1 high=1000000
        run_probe "$p" "$low" || { echo "$p: the probe fails even at depth 1"; continue; }
        while [ $((high - low)) -gt 1 ]; do
            mid=$(((low + high) / 2))
            if run_probe "$p" "$mid"; then low=$mid; else high=$mid; fi
        done
        echo "$p: deepest document on a 1 MiB stack: $low levels"
    done
done

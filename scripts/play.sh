#!/usr/bin/env bash
# The main job: installs what is missing, builds the module for Linux and the optimised
# MSVC-ABI Windows DLL (the product), and plays the built-in session in the stand-in game. With
# --windows the Windows game plays it with that DLL under Wine; with --plot FILE.png the
# session is drawn into that picture (scripts/plot-session.sh). The game's options go to the
# game; the paths they name are taken from where this script was started. --help and
# --version answer before anything is installed or built, and so does an unknown argument.
set -euo pipefail
here=$(pwd)
cd "$(dirname "$0")/.."

usage() {
    cat <<'TEXT'
usage: bash scripts/play.sh [--windows] [--plot FILE.png] [GAME OPTIONS...]
       bash scripts/play.sh --help | --version
Installs what is missing, builds the module and the stand-in game for Linux and the
Windows DLL, and plays a session in build/session (the built-in one unless --script names
another).
  --windows                  play with the Windows game and DLL under Wine
  --plot FILE.png            draw the session into FILE.png (scripts/plot-session.sh)
The game's options, passed on to it (paths are taken from where play.sh was started):
  --script FILE|-            play this session script (- for standard input)
  --module PATH              the module to load
  --trace FILE               a CSV row per world tick
  --events FILE              a CSV row per event between ticks
  --summary                  end with one line per size change
  --verbose                  every module line, even in long runs of ticks
  --withhold-sprint-symbols  the game's sprint functions cannot be found
  --filler-objects N         N more objects in the engine's object table
  --foreign-process          other code holds the symbol service and a patch first
  --time-setup               the time from loading the module to the end of its set-up
  --symbol-routes ROUTES     no session: both sprint names through each route (Windows)
TEXT
}

args=()
expect_path=""
expect_value=""
windows=0
plot=""
trace=""
events=""
script=""
for arg in "$@"; do
    if [ -n "$expect_value" ]; then
        expect_value=""
        args+=("$arg")
        continue
    fi
    if [ -z "$expect_path" ] && [ "$arg" = "--windows" ]; then
        windows=1
        continue
    fi
    if [ -n "$expect_path" ]; then
        [ "$expect_path" = "--script" ] && script=$arg
        if [ "$arg" != "-" ] && [ "${arg#/}" = "$arg" ]; then
            arg="$here/$arg"
        fi
        case "$expect_path" in
            --plot) plot=$arg; expect_path=""; continue ;;
            --trace) trace=$arg ;;
            --events) events=$arg ;;
        esac
        expect_path=""
    else
        case "$arg" in
            --script|--trace|--events|--module|--plot) expect_path=$arg ;;
            --filler-objects|--symbol-routes) expect_value=$arg ;;
            --summary|--verbose|--withhold-sprint-symbols|--foreign-process|--time-setup) ;;
            --help|-h) usage; exit 0 ;;
            --version)
                echo "play.sh $(sed -n 's/^project(MirrelGorvan VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
                exit 0
                ;;
            *)
                echo "play.sh: unknown argument '$arg' (bash scripts/play.sh --help lists them)" >&2
                exit 2
                ;;
        esac
        [ "$arg" = "--plot" ] && continue
    fi
    args+=("$arg")
done
if [ "$expect_path" = "--plot" ]; then
    echo "play.sh: --plot needs a file name for the picture, e.g. --plot session.png" >&2
    exit 2
fi
if [ -n "$expect_path$expect_value" ]; then
    echo "play.sh: ${expect_path:-$expect_value} needs a value" >&2
    exit 2
fi
# The picture is drawn from the game's trace and events; unless asked for elsewhere they
# stay in the session's folder.
if [ "$script" = "-" ]; then
    script="the script from standard input"
fi
if [ -n "$plot" ]; then
    if [ ! -d "$(dirname "$plot")" ]; then
        echo "play.sh: there is no folder $(dirname "$plot") for the picture" >&2
        exit 2
    fi
    if [ -d "$plot" ]; then
        echo "play.sh: --plot $plot is a folder; give the picture's file name, e.g. $plot/session.png" >&2
        exit 2
    fi
    if [ -z "$trace" ]; then
        trace=$PWD/build/session/session-trace.csv
        args+=(--trace session-trace.csv)
    fi
    if [ -z "$events" ]; then
        events=$PWD/build/session/session-events.csv
        args+=(--events session-events.csv)
    fi
fi

source scripts/steps.sh
step "installing packages" bash scripts/install-deps.sh
step "linux: configuring" cmake --preset linux
step "linux: building" cmake --build --preset linux
step "windows-msvc: configuring" cmake --preset windows-msvc
step "windows-msvc: building the DLL and the game" \
    cmake --build --preset windows-msvc --target MirrelGorvan testbed-game

echo "Windows module: build/windows-msvc/bin/mods/MirrelGorvan.dll" \
     "(MSVC ABI, optimised; its PDB beside it)" >&2
root=$PWD
mkdir -p build/session
cd build/session
if [ $windows -eq 1 ]; then
    # The build's own Wine prefix and overrides, as its tests use them. Wine finds the
    # Unix paths given to the game through its drive Z:.
    game=(../windows-msvc/wine-run.sh ../windows-msvc/bin/FactoryGame-Win64-Shipping.exe)
    platform="Windows game and DLL under Wine"
else
    game=(../linux/bin/testbed-game)
    platform="Linux game and module"
fi
if [ -z "$plot" ]; then
    exec "${game[@]}" "${args[@]}"
fi
status=0
"${game[@]}" "${args[@]}" || status=$?
if [ $status -ne 0 ]; then
    echo "play.sh: the game ended with status $status; no picture drawn" >&2
    exit $status
fi
bash "$root/scripts/plot-session.sh" --events "$events" \
    --title "MirrelGorvan: ${script:-the built-in session} ($platform)" "$trace" "$plot"
echo "-- The picture of the session: $plot" >&2

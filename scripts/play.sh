#!/usr/bin/env bash
# The main job: installs what is missing, builds the module for Linux and the optimised
# Windows DLL (the product), and plays the built-in session in the stand-in game. With
# --windows the Windows game plays it with that DLL under Wine. Extra arguments go to the
# game; the paths they name are taken from where this script was started.
set -euo pipefail
here=$(pwd)
cd "$(dirname "$0")/.."

args=()
expect_path=0
windows=0
for arg in "$@"; do
    if [ $expect_path -eq 0 ] && [ "$arg" = "--windows" ]; then
        windows=1
        continue
    fi
    if [ $expect_path -eq 1 ] && [ "$arg" != "-" ] && [ "${arg#/}" = "$arg" ]; then
        arg="$here/$arg"
    fi
    expect_path=0
    case "$arg" in
        --script|--trace|--module) expect_path=1 ;;
    esac
    args+=("$arg")
done

bash scripts/install-deps.sh
cmake --preset linux >/dev/null
cmake --build --preset linux
cmake --preset windows-release >/dev/null
cmake --build --preset windows-release --target MirrelGorvan testbed-game

echo "Windows module: build/windows-release/bin/mods/MirrelGorvan.dll" \
     "(optimised; its debug information in MirrelGorvan.dll.debug beside it)" >&2
mkdir -p build/session
cd build/session
if [ $windows -eq 1 ]; then
    # The build's own Wine prefix and overrides, as its tests use them.
    exec ../windows-release/wine-run.sh ../windows-release/bin/FactoryGame-Win64-Shipping.exe \
        "${args[@]}"
fi
exec ../linux/bin/testbed-game "${args[@]}"

#!/usr/bin/env bash
# The main job: installs what is missing, builds the module for Linux and Windows, and plays
# the built-in session in the stand-in game. Extra arguments go to the game.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset linux >/dev/null
cmake --build --preset linux
cmake --preset windows >/dev/null
cmake --build --preset windows --target MirrelGorvan testbed-game

echo "Windows module: build/windows/bin/mods/MirrelGorvan.dll" >&2
mkdir -p build/session
cd build/session
exec ../linux/bin/testbed-game "$@"

#!/usr/bin/env bash
# Draws one picture of a testbed session from the game's --trace file (and its --events
# file): the size and its target per tick, the walking speed and the logged speed, and the
# events between ticks as numbered marks. A file that is not what the game writes is
# refused with one message naming its line and column, and no picture is written.
#   plot-session.sh [--events EVENTS.csv] [--title TEXT] [--linear] TRACE.csv OUT.png
# scripts/plot_session.py draws it, with Debian's python3-matplotlib (scripts/install-deps.sh
# installs it). Exit status: 0 drawn; 1 the picture could not be drawn; 2 a usage error or a
# refused file.
set -euo pipefail
script=$(dirname "$0")/plot_session.py
# Debian's python3 first, where its matplotlib is; another on the PATH (a pyenv's, say)
# only when it has one too, or when it is the only python3.
for python in /usr/bin/python3 python3; do
    if command -v "$python" >/dev/null && "$python" -c 'import matplotlib' 2>/dev/null; then
        exec "$python" "$script" "$@"
    fi
done
if command -v python3 >/dev/null; then
    exec python3 "$script" "$@"
fi
echo "plot-session: python3 is missing: bash scripts/install-deps.sh installs python3-matplotlib" >&2
exit 2

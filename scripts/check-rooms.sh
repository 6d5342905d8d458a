#!/usr/bin/env bash
# Fails when a room includes a room it must not: the module's rooms stack as
# mod > size > engine > log > host, with config beside size and engine, and nothing of the
# module reaches into the testbed, the tools or the tests. intercept/x86/, the pure x86
# library, is a room of its own; a room may also name one header of another room, its public
# one, rather than the whole room.
set -euo pipefail
cd "$(dirname "$0")/.."

allowed() {
    case "$1" in
        host) echo "host" ;;
        format) echo "format" ;;
        pdb) echo "pdb format" ;;
        intercept/x86) echo "intercept/x86" ;;
        intercept) echo "intercept intercept/x86 pdb format host" ;;
        log) echo "log host" ;;
        engine) echo "engine log host" ;;
        config) echo "config log host" ;;
        size) echo "size engine log host intercept/detours.h" ;;
        mod) echo "mod size engine config log host" ;;
        testbed) echo "testbed host intercept/detours.h" ;;
        tools) echo "tools engine size intercept/x86 pdb format host" ;;
    esac
}

room_of() {
    case "$1" in
        intercept/x86/*) echo "intercept/x86" ;;
        *) echo "${1%%/*}" ;;
    esac
}

status=0
while IFS= read -r file; do
    room=$(room_of "$file")
    permitted=$(allowed "$room")
    [ -n "$permitted" ] || continue
    while IFS=: read -r line target; do
        target_room=$(room_of "$target")
        case " $permitted " in
            *" $target_room "* | *" $target "*) ;;
            *)
                echo "$file:$line: $room/ must not include $target" >&2
                status=1
                ;;
        esac
    done < <(grep -no '^#include "[^"]*/[^"]*"' "$file" | sed 's|#include "||; s|"$||')
done < <(git ls-files '*.cpp' '*.h')
if [ $status -eq 0 ]; then echo "rooms: no upward or outward include"; fi
exit $status

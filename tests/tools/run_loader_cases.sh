#!/usr/bin/env bash
# Each mod of make_loader_cases.cpp checked by mirrel-check --mod against its own folder (and
# its later/ folder, searched after it), and, with a Wine prefix given, loaded by Wine's own
# loader (rundll32) in the same search order: both must give the outcome the table says.
# Usage: run_loader_cases.sh TOOL CASES_PROGRAM WINEPREFIX|- [EMULATOR]
#   WINEPREFIX: where to keep the prefix Wine's loader runs in (made on first use), or - to
#   check the tool alone; EMULATOR: Wine's runner for a Windows TOOL and CASES_PROGRAM.
set -u
tool=$1 cases=$2 prefix=$3 emulator=${4:-}
wine=/usr/lib/wine/wine64
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
drive=
[ -n "$emulator" ] && drive=Z:
$emulator "$cases" "$drive$scratch" || { echo "FAIL: $cases wrote no cases"; exit 1; }

# case, the tool's exit status, what Wine's loader does: loads, stubs (loads, with a stub
# that faults when called where Windows refuses the mod: the tool follows Windows), refuses
# (the mod does not load), crashes (the process ends).
table="
plain 0 loads
missing_function 1 stubs
forward 0 loads
forward_ordinal 0 loads
forward_absent_dll 1 stubs
forward_absent_function 1 stubs
forward_self 1 crashes
forward_cycle 1 crashes
unsorted_hint_right 0 loads
unsorted_hint_wrong 1 stubs
name_of_empty_slot 1 stubs
bare_name_file 1 refuses
bare_name_dll 0 loads
trailing_dot 0 loads
trailing_space 0 loads
dot_no_extension 0 loads
other_extension 0 loads
api_set_made_up 2 refuses
ext_set_made_up 2 refuses
api_set_real 2 loads
api_set_real_no_function 2 stubs
entry_bit31 2 crashes
descriptor_no_name 0 loads
descriptor_no_thunks 0 loads
folder_named_like_dll 2 refuses
"

if [ "$prefix" != - ]; then
    [ -x "$wine" ] || { echo "skipped: no $wine"; exit 77; }
    export WINEPREFIX=$prefix WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
    mkdir -p "$prefix"
    (
        flock 9
        if [ ! -f "$prefix/.ready" ]; then
            WINEDEBUG=-all "$wine" wineboot -i >/dev/null 2>&1 || true
            WINEDEBUG=-all /usr/lib/wine/wineserver -w || true
            touch "$prefix/.ready"
        fi
    ) 9>"$prefix.lock"
fi

# What Wine's loader did with CASE's mod.dll, from its own messages.
wine_outcome() {
    local folder=$scratch/$1 out
    out=$(cd "$folder" && WINEPATH="Z:${folder//\//\\}\\later" WINEDEBUG=warn+module,err+rundll32 \
        timeout 60 "$wine" rundll32.exe "Z:${folder//\//\\}\\mod.dll,NoSuchEntry" 2>&1)
    if grep -q 'stack overflow\|Unhandled page fault' <<<"$out"; then
        echo crashes
    elif grep -q 'Failed to load module L"Z:.*mod\.dll"' <<<"$out"; then
        echo refuses
    elif grep -q 'No implementation for' <<<"$out"; then
        echo stubs
    elif grep -q 'Unable to find the entry point' <<<"$out"; then
        echo loads
    else
        echo "unknown: $(tr '\n' ' ' <<<"$out" | cut -c1-300)"
    fi
}

failed=0
while read -r name status outcome; do
    [ -z "$name" ] && continue
    folder=$scratch/$name
    output=$($emulator "$tool" --mod "$drive$folder/mod.dll" --search "$drive$folder" \
        --search "$drive$folder/later" 2>&1)
    actual=$?
    verdict=$(tr -d '\r' <<<"$output" | grep -m1 '^result\|^UNREADABLE' || true)
    line="$name: tool exit $actual ($verdict)"
    if [ "$actual" -ne "$status" ]; then
        line="FAIL: $line, expected $status"
        failed=1
    fi
    if [ "$prefix" != - ]; then
        loader=$(wine_outcome "$name")
        line="$line; Wine's loader: $loader"
        if [ "$loader" != "$outcome" ]; then
            line="$line, FAIL: expected $outcome"
            failed=1
        fi
    fi
    echo "$line"
done <<<"$table"
exit $failed

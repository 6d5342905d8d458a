#!/usr/bin/env bash
# The pages' copies of what a program prints, against what it prints now.
#   samples.sh builtin SOURCE_DIR GAME     the testbed page's built-in session, both streams
#   samples.sh options SOURCE_DIR PROGRAM PAGE  every option PROGRAM --help lists has a
#                                            bullet of its own in PAGE: - `--option ...`
#   samples.sh mirrel-check SOURCE_DIR TOOL  mirrel-check's sample on the withheld game, with
#                                            addresses, GUIDs and bytes masked: they change
#                                            with every build of the stand-in game
# Exit status 77 when the program to run is absent (it comes from another preset's build).
set -u
what=$1 source_dir=$2 program=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The first ```text block after the heading HEADING of PAGE.
sample() {
    awk -v heading="$2" '
        $0 == heading { found = 1; next }
        inside && /^```/ { exit }
        found && /^```text$/ { inside = 1; next }
        inside { print }' "$source_dir/$1"
}

case "$what" in
    options)
        page=$source_dir/$4
        failed=0
        for option in $("$program" --help | LC_ALL=C grep -o -- '--[a-z][a-z-]*' | LC_ALL=C sort -u); do
            if ! grep -qE -- "^- \`$option( |\`)" "$page"; then
                echo "FAIL: $4 does not describe $option, which $(basename "$program") --help lists"
                failed=1
            fi
        done
        [ $failed -eq 0 ] && echo "ok: $4 describes every option of $(basename "$program")"
        exit $failed
        ;;
    builtin)
        sample docs/testbed.md "## The built-in session" >"$scratch/page.txt"
        (cd "$scratch" && "$program" >"$scratch/run.txt" 2>&1)
        ;;
    mirrel-check)
        game=build/windows-msvc/bin/withheld/FactoryGame-Win64-Shipping.exe
        if [ ! -f "$source_dir/$game" ]; then
            echo "skipped: $source_dir/$game is absent (the windows-msvc build makes it)"
            exit 77
        fi
        mask() {
            LC_ALL=C sed -E 's/0x[0-9a-f]+/0x_/g; s/\{[0-9A-F-]+\}/{_}/g;
                    s/[0-9a-f]{4}:[0-9a-f]{8}/_:_/g; s/^(    moves 0x_:) .*/\1 _/'
        }
        sample docs/mirrel-check.md "## First check: the stand-in game" | mask >"$scratch/page.txt"
        (cd "$source_dir" && "$program" "$game") 2>&1 | mask >"$scratch/run.txt"
        ;;
    *)
        echo "unknown sample $what" >&2
        exit 2
        ;;
esac
if [ ! -s "$scratch/page.txt" ]; then
    echo "FAIL: the page holds no sample"
    exit 1
fi
if ! diff -u "$scratch/page.txt" "$scratch/run.txt"; then
    echo "FAIL: the page's sample (-) differs from what the program prints now (+)"
    exit 1
fi
echo "ok: the page's sample is what the program prints"

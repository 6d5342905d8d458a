# shellcheck shell=bash
# Sourced by check-reproducible.sh and verify-release.sh, not run: where two files first
# differ, read from cmp in the C locale whatever language the caller speaks.
# first_difference A B: status 0 when the two hold the same bytes. Otherwise status 1, with
# cmp's words in `difference` and in `difference_offset` the offset of the first byte that
# differs, counted from 0; it stays empty when one file is the other's start (cmp says EOF)
# or cannot be read.
first_difference() {
    difference_offset=
    if difference=$(LC_ALL=C cmp -- "$1" "$2" 2>&1); then
        return 0
    fi
    # cmp counts bytes from 1.
    local byte
    byte=$(sed -n 's/.* differ: [a-z]* \([0-9]*\),.*/\1/p' <<<"$difference")
    # shellcheck disable=SC2034 # for the caller
    [ -z "$byte" ] || difference_offset=$((byte - 1))
    return 1
}

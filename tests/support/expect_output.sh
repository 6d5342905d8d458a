# shellcheck shell=bash
# Sourced by the tests that judge a tool by its exit status and its output.
#   expect_output EXPECTED_STATUS ACTUAL_STATUS OUTPUT TEXTS
# TEXTS are separated by '|'; one that begins with '!' must be absent. Exits 0 when all
# hold, 1 otherwise, each failure on a line of its own.
expect_output() {
    local -a wanted
    IFS='|' read -ra wanted <<<"$4"
    expect_texts "$1" "$2" "$3" "${wanted[@]}"
}

# The same, each text an argument of its own.
#   expect_texts EXPECTED_STATUS ACTUAL_STATUS OUTPUT TEXT...
expect_texts() {
    local status=$1 actual=$2 output=$3 failed=0 text
    shift 3
    if [ "$actual" -ne "$status" ]; then
        echo "FAIL: exit status $actual, expected $status"
        failed=1
    fi
    for text in "$@"; do
        if [ "${text#!}" != "$text" ]; then
            if grep -qF -- "${text#!}" <<<"$output"; then
                echo "FAIL: output holds: ${text#!}"
                failed=1
            fi
        elif ! grep -qF -- "$text" <<<"$output"; then
            echo "FAIL: output lacks: $text"
            failed=1
        fi
    done
    exit $failed
}

# shellcheck shell=bash
# Sourced by the tests that judge a tool by its exit status and its output.
#   expect_output EXPECTED_STATUS ACTUAL_STATUS OUTPUT TEXTS
# TEXTS are separated by '|'; one that begins with '!' must be absent. Exits 0 when all
# hold, 1 otherwise, each failure on a line of its own.
expect_output() {
    local status=$1 actual=$2 output=$3 texts=$4 failed=0 text
    if [ "$actual" -ne "$status" ]; then
        echo "FAIL: exit status $actual, expected $status"
        failed=1
    fi
    local -a wanted
    IFS='|' read -ra wanted <<<"$texts"
    for text in "${wanted[@]}"; do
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

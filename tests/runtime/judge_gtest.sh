#!/usr/bin/env bash
# Runs a GoogleTest program and judges it by its status and its output, as CTest judges the
# Windows test programs (a program under Wine can lose its status): it must end with status
# 0 and reach GoogleTest's summary with no failure or crash shown.
# Usage: judge_gtest.sh COMMAND...
set -u
output=$("$@" 2>&1)
status=$?
printf '%s\n' "$output"
if [ "$status" -ne 0 ] || ! grep -qE '\[  PASSED  \] [0-9]+ tests?\.' <<<"$output" ||
    grep -qE '\[  FAILED  \]|Unhandled exception' <<<"$output"; then
    echo "FAIL: $1 ended with status $status or its output shows a failure"
    exit 1
fi

#!/usr/bin/env bash
# The README's commands count on `step` passing its command's status on: a failed test step
# that returned 0 would let CI pass.
set -euo pipefail
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
# shellcheck source=../../scripts/steps.sh # the one the test is given
source "$1"

step "passes" true >/dev/null || { echo "a passing step returned $?"; exit 1; }
status=0
step "fails with 3" bash -c 'exit 3' >/dev/null || status=$?
if [ "$status" -ne 3 ]; then
    echo "a step whose command exits 3 returned $status"
    exit 1
fi
[ -f build/logs/fails-with-3.log ] || {
    echo "the failed step left no log"
    exit 1
}
# Outside an `if`, under set -e, a failed step must stop the script.
if bash -c "set -e; cd '$scratch'; source '$1'; step 'stops' false >/dev/null; echo went on" |
    grep -q "went on"; then
    echo "a failed step did not stop a script under set -e"
    exit 1
fi
echo "steps pass their command's status on"

# shellcheck shell=bash
# Sourced by the README's two commands: each step prints one line, and the tools' whole
# output goes to a log under build/logs/ that a failing step names, with its last lines.
#   step "label" command [args...]
mkdir -p build/logs
steps_log_dir=$(cd build/logs && pwd)

step() {
    local label=$1
    shift
    local log
    log="$steps_log_dir/$(echo "$label" | tr -c 'A-Za-z0-9\n' '-' | tr -s '-' | sed 's/-$//').log"
    local start=$SECONDS
    printf '%-44s' "$label ..."
    # The status is taken here: after an `if` without an else branch, $? is 0 whatever the
    # command returned.
    local status=0
    "$@" >"$log" 2>&1 || status=$?
    if [ "$status" -eq 0 ]; then
        echo " ok ($((SECONDS - start)) s)"
        return 0
    fi
    echo " FAILED (status $status; the whole output: ${log#"$PWD"/})"
    tail -n 25 "$log" | sed 's/^/    /'
    return $status
}

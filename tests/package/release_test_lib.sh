# shellcheck shell=bash
# Sourced by the release scripts' tests: a scratch folder, commits that do not depend on who
# runs them, and a check of a command's status and words.
set -euo pipefail
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export GIT_AUTHOR_NAME=test GIT_AUTHOR_EMAIL=test@localhost
export GIT_COMMITTER_NAME=test GIT_COMMITTER_EMAIL=test@localhost
export GIT_CONFIG_NOSYSTEM=1 HOME=$scratch
unset SOURCE_DATE_EPOCH
failures=0

# commit_at REPO TIME: commits everything in REPO, dated TIME.
commit_at() {
    git -C "$1" add -A -f
    GIT_AUTHOR_DATE="@$2 +0000" GIT_COMMITTER_DATE="@$2 +0000" git -C "$1" commit -q -m "at $2"
}

# expect LABEL STATUS PATTERN... -- COMMAND...: runs COMMAND; its status must be STATUS and
# its output (stdout and stderr) must match every extended regular expression PATTERN (one
# starting with ! must not match).
expect() {
    local label=$1 want=$2
    shift 2
    local patterns=()
    while [ "$1" != "--" ]; do
        patterns+=("$1")
        shift
    done
    shift
    local output status=0
    output=$("$@" 2>&1) || status=$?
    local bad=
    [ "$status" -eq "$want" ] || bad="exit status $status, not $want"
    local pattern
    for pattern in "${patterns[@]}"; do
        if [ "${pattern:0:1}" = "!" ]; then
            ! grep -Eq -- "${pattern:1}" <<<"$output" || bad+="${bad:+; }says /${pattern:1}/"
        else
            grep -Eq -- "$pattern" <<<"$output" || bad+="${bad:+; }does not say /$pattern/"
        fi
    done
    if [ -n "$bad" ]; then
        echo "FAILED: $label: $bad; its output:"
        # shellcheck disable=SC2001 # indents every line, which an expansion does not
        sed 's/^/    /' <<<"$output"
        failures=$((failures + 1))
    else
        echo "ok: $label"
    fi
}

finish() {
    if [ $failures -ne 0 ]; then
        echo "$failures case(s) failed"
        exit 1
    fi
}

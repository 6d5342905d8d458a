#!/usr/bin/env bash
# Prints the time and commit of the sources this script belongs to, as "TIME COMMIT HOW"
# (TIME in seconds since 1970): the time a release made from them gives its zip entries.
#   - a git checkout whose top level is this folder: its last commit (HOW: checkout);
#   - an unpacked `git archive` of a commit: the commit git wrote into
#     packaging/source-commit.txt (HOW: archive).
# Anything else fails with exit status 2 and the ways to give the time. A copy of the sources
# lying inside some other repository is not dated from that repository's last commit.
#   bash scripts/source-time.sh
set -euo pipefail
# A GIT_DIR or GIT_WORK_TREE of the caller's would date another repository's commit.
# Its settings (GIT_CONFIG_*, a safe.directory say) stay.
# shellcheck disable=SC2046
unset $(git rev-parse --local-env-vars 2>/dev/null | grep -v '^GIT_CONFIG')
root=$(cd "$(dirname "$0")/.." && pwd -P)
if top=$(git -C "$root" rev-parse --show-toplevel 2>/dev/null) &&
    [ "$(cd "$top" && pwd -P)" = "$root" ]; then
    if ! git -C "$root" log -1 --format='%ct %H checkout' 2>/dev/null; then
        echo "source-time.sh: the checkout $root has no commit yet" >&2
        exit 2
    fi
    exit 0
fi
stamp=$root/packaging/source-commit.txt
commit=$(LC_ALL=C sed -n 's/^commit \([0-9a-f]\{40,64\}\)$/\1/p' "$stamp" 2>/dev/null || true)
time=$(LC_ALL=C sed -n 's/^time \([0-9]\{1,\}\)$/\1/p' "$stamp" 2>/dev/null || true)
if [ -n "$commit" ] && [ -n "$time" ]; then
    echo "$time $commit archive"
    exit 0
fi
cat >&2 <<MESSAGE
source-time.sh: $root is neither a git checkout of its own nor an unpacked git archive, so
the time of its commit is not known. Make the copy with git archive (which fills in
packaging/source-commit.txt), or set SOURCE_DATE_EPOCH to the release's time: a release's
BUILDINFO.txt holds it, and its zip entries carry it.
MESSAGE
exit 2

#!/usr/bin/env bash
# Rebuilds the release package from these sources (a checkout of the release's commit, or
# its source archive unpacked) in a clean copy, and compares it with a release zip, or with
# a SHA-256 from a release's SHA256SUMS.
#   bash scripts/verify-release.sh MirrelGorvan-1.0.0-win64.zip      (or -symbols.zip, -tools.zip)
#   bash scripts/verify-release.sh 0f81d2d7ad8f7fe0c49704e8942d176fdf58db44482b806112d431f3ed835e49
# A zip is judged by what it holds, whatever its file name: it is rebuilt with the time its
# entries carry, and compared with the rebuilt zip that holds the same files; a difference
# names the entries that differ and says whether the DLL (or the PDB, or mirrel-check.exe)
# itself is the same. Zips are read with Python's zipfile (scripts/release_zip.py), never
# unpacked. A SHA-256 is rebuilt with the commit's time (scripts/source-time.sh). A
# SOURCE_DATE_EPOCH of the caller's plays no part. Each run works in a folder of its own
# under build/verify/, so that runs at once in one checkout do not meet; a difference keeps
# the rebuilt zips there, a failed rebuild its log, and nothing else is left.
# Exit status: 0 the same bytes; 1 different; 2 the input cannot be used (a bad argument, a
# file that cannot be read as a zip, a commit whose time is not known); 3 nothing could be
# judged: the rebuild failed, or the work folder could not be made (a checkout this user
# cannot write), or another step failed unexpectedly.
set -Eeuo pipefail
here=$(pwd)
cd "$(dirname "$0")/.."

input_error() {
    echo "verify-release.sh: $*" >&2
    exit 2
}
not_judged() {
    echo "verify-release.sh: $*; nothing was judged" >&2
    exit 3
}
# set -e alone would end an unforeseen failure with 1, which says DIFFERENT. A subshell's
# failure is told once, by the command that ran it.
# shellcheck disable=SC2154 # failed is set by the trap's own first command
trap 'failed=$?; [ "$BASHPID" = $$ ] || exit $failed; not_judged "\"$BASH_COMMAND\" failed (status $failed, line $LINENO)"' ERR
utc() { LC_ALL=C date -u -d "@$1" '+%Y-%m-%d %H:%M:%S UTC'; }

if [ $# -ne 1 ]; then
    echo "usage: bash scripts/verify-release.sh RELEASE.zip | SHA256" >&2
    exit 2
fi
given=$1
if [[ $given =~ ^[0-9a-fA-F]{64}$ ]]; then
    given=${given,,}
    mode=sha
else
    mode=zip
    [ "${given#/}" = "$given" ] && given="$here/$given"
    name=$(basename -- "$given")
    [ -e "$given" ] || input_error "$1 is neither a file nor a SHA-256 (64 hex digits)"
    [ -f "$given" ] || input_error "$1 is not a file"
    if ! error=$(LC_ALL=C head -c 1 -- "$given" 2>&1 >/dev/null); then
        input_error "cannot read $1: ${error##*: }"
    fi
    magic=$(head -c 4 -- "$given" | LC_ALL=C od -An -tx1 | tr -d ' \n')
    [ "$magic" = 504b0304 ] || input_error "$1 is not a zip (it does not start with a zip entry)"
    # Judged from its directory, never unpacked: a zip that cannot be read is refused, one
    # that holds what no release zip holds is not rebuilt for, and the time of the others'
    # entries is the time to rebuild with.
    status=0
    release_time=$(python3 scripts/release_zip.py check "$given" "$1") || status=$?
    [ $status -ne 1 ] || { echo "$release_time"; exit 1; }
    [ $status -eq 0 ] || exit $status
fi

# shellcheck disable=SC2015 # not_judged is meant for a failure of either
mkdir_error=$(LC_ALL=C mkdir -p build/verify 2>&1) &&
    work=$(LC_ALL=C mktemp -d "$PWD/build/verify/run.XXXXXX" 2>&1) ||
    not_judged "cannot make a work folder in $PWD/build/verify (${mkdir_error:-$work});" \
        "run it from a copy of the sources that this user can write"
# The rebuilt tree goes when the run ends, however it ends; what a message names (kept,
# below) stays.
kept=
# shellcheck disable=SC2317 # run by the EXIT trap
clean_up() {
    rm -rf "$work/MirrelGorvan"
    [ -n "$kept" ] || rm -rf "$work"
}
trap clean_up EXIT

if [ $mode = zip ]; then
    dated="with the time its entries carry, $(utc "$release_time")"
    if source_info=$(bash scripts/source-time.sh 2>/dev/null); then
        read -r commit_time commit _ <<<"$source_info"
        if [ "$commit_time" = "$release_time" ]; then
            dated+=", the time of commit ${commit:0:12}"
        else
            dated+=" (commit ${commit:0:12} is dated $(utc "$commit_time"))"
        fi
    fi
else
    if ! source_info=$(bash scripts/source-time.sh 2>/dev/null); then
        input_error "these sources are neither a git checkout nor an unpacked git archive, so" \
            "the time of their commit is not known and no rebuild can match a SHA-256;" \
            "verify the zip itself (its entries carry the time)"
    fi
    read -r release_time commit _ <<<"$source_info"
    dated="with the time of commit ${commit:0:12}, $(utc "$release_time")"
fi

tree=$work/MirrelGorvan
log=$work/rebuild.log
echo "rebuilding in $tree, $dated"
if ! bash scripts/copy-tracked.sh "$tree"; then
    echo "REBUILD FAILED: the sources could not be copied into $tree" >&2
    exit 3
fi
if ! SOURCE_DATE_EPOCH=$release_time bash "$tree/scripts/package.sh" --no-tests >"$log" 2>&1; then
    kept=yes
    echo "REBUILD FAILED: nothing was compared; the rebuild's output: $log" >&2
    tail -n 25 "$log" >&2
    exit 3
fi
if [ ! -f "$tree/build/package/SHA256SUMS" ]; then
    kept=yes
    echo "REBUILD FAILED: it left no build/package/SHA256SUMS; the rebuild's output: $log" >&2
    exit 3
fi
# The rebuilt zips outlive the tree, for a difference to point at.
rebuilt=$work/package
mv "$tree/build/package" "$rebuilt"

if [ $mode = sha ]; then
    if match=$(grep "^$given " "$rebuilt/SHA256SUMS"); then
        echo "SAME: the rebuilt ${match#*  } has SHA-256 $given"
        exit 0
    fi
    kept=yes
    echo "DIFFERENT: no rebuilt zip has SHA-256 $given; the rebuild's, in $rebuilt:"
    sed 's/^/  /' "$rebuilt/SHA256SUMS"
    exit 1
fi

sha=$(sha256sum <"$given" | cut -d' ' -f1)
if match=$(grep "^$sha " "$rebuilt/SHA256SUMS"); then
    if [ "${match#*  }" = "$name" ]; then
        echo "SAME: $name is byte for byte the rebuilt zip (SHA-256 $sha)"
    else
        echo "SAME: $name is byte for byte the rebuilt ${match#*  } (SHA-256 $sha)"
    fi
    exit 0
fi

kept=yes
# Which release zip it is meant to be: the rebuilt one that shares the most entries with it.
zips=()
while read -r _ zip; do zips+=("$rebuilt/$zip"); done <"$rebuilt/SHA256SUMS"
best=$(python3 scripts/release_zip.py closest "$given" "${zips[@]}")
best=${best##*/}
if [ -z "$best" ]; then
    echo "DIFFERENT: $name (SHA-256 $sha) holds none of the files of the rebuilt zips:"
    sed 's/^/  /' "$rebuilt/SHA256SUMS"
    exit 1
fi
echo "DIFFERENT: $name (SHA-256 $sha) is not the rebuilt $best ($(grep "  $best\$" "$rebuilt/SHA256SUMS" | cut -d' ' -f1)):"
python3 scripts/release_zip.py compare "$given" "$rebuilt/$best"
echo "  rebuilt: $rebuilt/$best"
exit 1

#!/usr/bin/env bash
# Rebuilds the release package from these sources (a checkout of the release's commit, or
# its source archive unpacked) in a clean copy, and compares it with a release zip, or with
# a SHA-256 from a release's SHA256SUMS.
#   bash scripts/verify-release.sh MirrelGorvan-1.0.0-win64.zip      (or -symbols.zip, -tools.zip)
#   bash scripts/verify-release.sh 0f81d2d7ad8f7fe0c49704e8942d176fdf58db44482b806112d431f3ed835e49
# A zip is judged by what it holds, whatever its file name: it is rebuilt with the time its
# entries carry, and compared with the rebuilt zip that holds the same files; a difference
# names the entries that differ and says whether the DLL (or the PDB, or mirrel-check.exe)
# itself is the same. A SHA-256 is rebuilt with the commit's time (scripts/source-time.sh). A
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
# shellcheck source=scripts/first-difference.sh
source scripts/first-difference.sh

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
trap 'failed=$?; [ "$BASHPID" = $$ ] || exit $failed; not_judged "\"$BASH_COMMAND\" failed (status $failed, line $LINENO)"' ERR
utc() { date -u -d "@$1" '+%Y-%m-%d %H:%M:%S UTC'; }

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
    magic=$(head -c 4 -- "$given" | od -An -tx1 | tr -d ' \n')
    [ "$magic" = 504b0304 ] || input_error "$1 is not a zip (it does not start with a zip entry)"
    if ! error=$(LC_ALL=C cmake -E tar tf "$given" 2>&1 >/dev/null); then
        input_error "cannot read $1 as a zip: $error"
    fi
fi

# entries ZIP: its entries' names, one a line, in the zip's order.
entries() { LC_ALL=C cmake -E tar tf "$1"; }
# attributes ZIP: "NAME<TAB>MODE UID GID" for each entry, in the zip's order.
attributes() {
    paste <(entries "$1") <(LC_ALL=C TZ=UTC cmake -E tar tvf "$1" | awk '{ print $1, $3, $4 }')
}

mkdir_error=$(LC_ALL=C mkdir -p build/verify 2>&1) &&
    work=$(LC_ALL=C mktemp -d "$PWD/build/verify/run.XXXXXX" 2>&1) ||
    not_judged "cannot make a work folder in $PWD/build/verify (${mkdir_error:-$work});" \
        "run it from a copy of the sources that this user can write"
# What was unpacked and the rebuilt tree go when the run ends, however it ends; what a
# message names (kept, below) stays.
kept=
clean_up() {
    rm -rf "$work/given" "$work/rebuilt" "$work/MirrelGorvan"
    [ -n "$kept" ] || rm -rf "$work"
}
trap clean_up EXIT

# A release zip holds a handful of entries of a few MiB in all; a zip made to fill the disk
# or memory when unpacked (a zip bomb) is judged from its listing and never unpacked.
max_entries=64
max_file_bytes=$((64 << 20))
max_total_bytes=$((64 << 20))
if [ $mode = zip ]; then
    read -r count largest total <<<"$(LC_ALL=C TZ=UTC cmake -E tar tvf "$given" |
        awk '{ n++; total += $5; if ($5 > max) max = $5 } END { printf "%.0f %.0f %.0f\n", n, max, total }')"
    if [ "$count" -gt $max_entries ]; then
        echo "DIFFERENT: $name holds $count entries; no release zip holds more than $max_entries (it was not unpacked)"
        exit 1
    fi
    if [ "$largest" -gt $max_file_bytes ]; then
        echo "DIFFERENT: $name holds a file of $largest bytes; no release zip holds one over $max_file_bytes (it was not unpacked)"
        exit 1
    fi
    if [ "$total" -gt $max_total_bytes ]; then
        echo "DIFFERENT: $name holds $total bytes in all; no release zip holds over $max_total_bytes (it was not unpacked)"
        exit 1
    fi
    # No release zip holds anything but plain files and folders under its root, each named
    # once: others are not unpacked. unzip and libarchive keep different copies of a name
    # given twice, so the copy compared need not be the one a player gets.
    declare -A listed
    while IFS=$'\t' read -r entry attribute; do
        case "/$entry/" in
            *'/../'* | //*) odd="an entry outside its folder, $entry" ;;
            *) case "$attribute" in
                   [-d]*)
                       [ -n "${listed[${entry%/}]+set}" ] || {
                           listed[${entry%/}]=yes
                           continue
                       }
                       odd="${entry%/} twice"
                       ;;
                   *) odd="$entry, which is not a file" ;;
               esac ;;
        esac
        echo "DIFFERENT: $name holds $odd; no release zip does (it was not unpacked)"
        exit 1
    done < <(attributes "$given")
    mkdir "$work/given"
    # cmake writes no more of an entry than its header says, so the listing bounds the whole;
    # the bound of a file stops one whose header cmake does not heed (bash's ulimit counts
    # KiB).
    if ! error=$(cd "$work/given" && ulimit -f $((max_file_bytes / 1024)) &&
        LC_ALL=C cmake -E tar xf "$given" 2>&1); then
        input_error "cannot unpack $1 (or a file in it is larger than $max_file_bytes bytes):" \
            "$(tail -n 1 <<<"$error")"
    fi
    # The time most of its files carry: a release's all carry one.
    release_time=$(find "$work/given" -type f -printf '%T@\n' | cut -d. -f1 | LC_ALL=C sort |
        uniq -c | LC_ALL=C sort -k1,1nr -k2,2n | awk 'NR == 1 { print $2 }')
    [ -n "$release_time" ] || input_error "$1 holds no file"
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
best=
best_shared=0
while read -r _ zip; do
    shared=$(LC_ALL=C comm -12 <(entries "$given" | LC_ALL=C sort) \
        <(entries "$rebuilt/$zip" | LC_ALL=C sort) | wc -l)
    if [ "$shared" -gt "$best_shared" ]; then
        best=$zip
        best_shared=$shared
    fi
done <"$rebuilt/SHA256SUMS"
if [ -z "$best" ]; then
    echo "DIFFERENT: $name (SHA-256 $sha) holds none of the files of the rebuilt zips:"
    sed 's/^/  /' "$rebuilt/SHA256SUMS"
    exit 1
fi
echo "DIFFERENT: $name (SHA-256 $sha) is not the rebuilt $best ($(grep "  $best\$" "$rebuilt/SHA256SUMS" | cut -d' ' -f1)):"
rm -rf "$work/rebuilt"
mkdir -p "$work/rebuilt"
(cd "$work/rebuilt" && cmake -E tar xf "$rebuilt/$best")

declare -A given_attribute rebuilt_attribute
while IFS=$'\t' read -r entry attribute; do given_attribute[$entry]=$attribute; done < <(attributes "$given")
while IFS=$'\t' read -r entry attribute; do rebuilt_attribute[$entry]=$attribute; done < <(attributes "$rebuilt/$best")
differences=0
payload=
payload_same=
while IFS= read -r entry; do
    a=$work/given/$entry
    b=$work/rebuilt/$entry
    case "$entry" in *.dll | *.pdb | *.exe) [ -z "${rebuilt_attribute[$entry]+set}" ] || payload=$entry ;; esac
    if [ -z "${given_attribute[$entry]+set}" ]; then
        echo "  $entry: missing (the rebuilt zip holds it)"
    elif [ -z "${rebuilt_attribute[$entry]+set}" ]; then
        echo "  $entry: not in the rebuilt zip"
    else
        [ "$entry" = "$payload" ] && payload_same=yes
        if [ -f "$b" ] && ! first_difference "$a" "$b"; then
            [ "$entry" = "$payload" ] && payload_same=
            if [ -n "$difference_offset" ]; then
                echo "  $entry: content differs, first at offset $difference_offset"
            else
                echo "  $entry: content differs ($(stat -c %s -- "$a") bytes, rebuilt $(stat -c %s -- "$b"))"
            fi
        elif [ "${given_attribute[$entry]}" != "${rebuilt_attribute[$entry]}" ]; then
            echo "  $entry: mode and owner ${given_attribute[$entry]}, rebuilt ${rebuilt_attribute[$entry]} (metadata)"
        elif [ -f "$b" ] && [ "$(stat -c %Y -- "$a")" != "$(stat -c %Y -- "$b")" ]; then
            echo "  $entry: dated $(utc "$(stat -c %Y -- "$a")"), rebuilt $(utc "$(stat -c %Y -- "$b")") (metadata)"
        else
            continue
        fi
    fi
    differences=$((differences + 1))
done < <({ entries "$rebuilt/$best"; entries "$given"; } | awk '!seen[$0]++')
# The order of the entries both hold.
both=$(LC_ALL=C comm -12 <(entries "$given" | LC_ALL=C sort) <(entries "$rebuilt/$best" | LC_ALL=C sort))
given_order=$(entries "$given" | grep -Fx -e "$both" | paste -sd' ' || true)
rebuilt_order=$(entries "$rebuilt/$best" | grep -Fx -e "$both" | paste -sd' ' || true)
if [ "$given_order" != "$rebuilt_order" ]; then
    echo "  entries in another order (metadata): $given_order; rebuilt: $rebuilt_order"
    differences=$((differences + 1))
fi
if [ $differences -eq 0 ]; then
    echo "  every entry's name, order, content, mode, owner and time is the rebuild's: the zip's own"
    echo "  encoding differs (compression, extra fields, comments)"
fi
what=DLL
case "$payload" in *.pdb) what=PDB ;; *.exe) what=tool ;; esac
if [ -z "$payload" ]; then
    echo "  (neither zip holds a DLL, a PDB or the tool)"
elif [ -n "$payload_same" ]; then
    echo "the $what itself, $payload, is the same as the rebuild's (SHA-256 $(sha256sum <"$work/given/$payload" | cut -d' ' -f1))"
elif [ -n "${given_attribute[$payload]+set}" ]; then
    echo "the $what itself, $payload, differs from the rebuild's"
else
    echo "the $what itself, $payload, is missing"
fi
echo "  rebuilt: $rebuilt/$best"
exit 1

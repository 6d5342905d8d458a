#!/usr/bin/env bash
# Builds the release package twice, one after the other, from two copies of the sources in
# folders of different names and depths, and compares the DLL, the PDB, mirrel-check.exe,
# every zip, SHA256SUMS and BUILDINFO.txt byte for byte. A difference names the file and its
# first differing offset (for llvm-readobj-19 / llvm-pdbutil-19 to say which field it is).
# Also fails when the DLL, the PDB or the tool holds the path of the folder it was built in,
# and when a zip entry is not dated with the commit's time.
#   bash scripts/check-reproducible.sh [WORK_FOLDER]     (default build/repro)
#   bash scripts/check-reproducible.sh --compare TREE_A TREE_B
# --compare builds nothing: it compares what two source trees' builds left.
# The two copies are the ways a release gets built: a checkout (of the copied files, with the
# commit's time), in a folder whose path holds spaces, and an unpacked git archive lying
# inside another repository, with a later commit. Neither build is given SOURCE_DATE_EPOCH,
# so each finds the time as a packager's would.
# Exit status 0: the same; 1: a difference; 2: an error.
set -euo pipefail
cd "$(dirname "$0")/.."
# A GIT_DIR, GIT_WORK_TREE or GIT_INDEX_FILE of the caller's would make the copies from
# another repository, and commit into it.
# Its settings (GIT_CONFIG_*, a safe.directory say) stay.
# shellcheck disable=SC2046
unset $(git rev-parse --local-env-vars 2>/dev/null | grep -v '^GIT_CONFIG')

dll=build/windows-msvc/bin/mods/MirrelGorvan.dll
pdb=build/windows-msvc/bin/mods/MirrelGorvan.pdb
tool=build/windows-msvc/bin/mirrel-check.exe

# compare TREE_A TREE_B [FOLDER...]: sets status to 1 on a difference, or when a shipped
# binary of a tree names that tree or one of the FOLDERs.
compare() {
    local tree_a=$1 tree_b=$2
    shift 2
    local products=("$dll" "$pdb" "$tool") file product
    # Both trees' package files, so that one missing from either side shows.
    while IFS= read -r -d '' file; do
        products+=("build/package/$file")
    done < <(for tree in "$tree_a" "$tree_b"; do
        [ -d "$tree/build/package" ] && find "$tree/build/package" -maxdepth 1 -type f -printf '%f\0'
    done | LC_ALL=C sort -zu)
    for product in "${products[@]}"; do
        local a=$tree_a/$product b=$tree_b/$product difference
        if [ ! -f "$a" ] || [ ! -f "$b" ]; then
            [ -f "$a" ] || echo "DIFFERENT: $product is missing from the first build ($tree_a)"
            [ -f "$b" ] || echo "DIFFERENT: $product is missing from the second build ($tree_b)"
            status=1
        elif ! difference=$(LC_ALL=C cmp -- "$a" "$b" 2>&1); then
            # cmp counts bytes from 1; past the end of the shorter file it says EOF.
            local byte
            byte=$(echo "$difference" | sed -n 's/.* differ: [a-z]* \([0-9]*\),.*/\1/p')
            if [ -n "$byte" ]; then
                local offset=$((byte - 1))
                printf 'DIFFERENT: %s, first at offset %d (0x%x)\n' "$product" "$offset" "$offset"
            else
                echo "DIFFERENT: $product: $difference"
            fi
            status=1
        else
            printf 'same: %-50s %s\n' "$product" "$(sha256sum <"$a" | cut -d' ' -f1)"
        fi
    done

    # No folder of the build machine may show in the shipped files (ASCII or UTF-16 strings).
    local tree folder found
    for tree in "$tree_a" "$tree_b"; do
        for product in "$dll" "$pdb" "$tool"; do
            [ -f "$tree/$product" ] || continue
            local patterns=(-e "$tree")
            for folder in "$@"; do patterns+=(-e "$folder"); done
            found=$({ LC_ALL=C strings -a "$tree/$product"; LC_ALL=C strings -a -el "$tree/$product"; } |
                LC_ALL=C grep -F "${patterns[@]}" | head -n 5 || true)
            if [ -n "$found" ]; then
                echo "PATH: $tree/$product names the folder it was built in:"
                echo "$found" | sed 's/^/    /'
                status=1
            fi
        done
    done
}

usage() {
    cat <<'TEXT'
usage: bash scripts/check-reproducible.sh [WORK_FOLDER]        (default build/repro)
       bash scripts/check-reproducible.sh --compare TREE_A TREE_B
       bash scripts/check-reproducible.sh --help | --version
Builds the release package twice, from two copies of the sources in different folders, and
compares the DLL, the PDB, mirrel-check.exe, the zips, SHA256SUMS and BUILDINFO.txt byte for
byte; --compare
compares what two source trees' builds left, building nothing.
Exit status: 0 the same, 1 a difference, 2 an error.
TEXT
}

status=0
case "${1:-}" in
    --help|-h)
        usage
        exit 0
        ;;
    --version)
        echo "check-reproducible.sh $(sed -n 's/^project(MirrelGorvan VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
        exit 0
        ;;
    --compare) ;;
    -*)
        echo "check-reproducible.sh: unknown option '$1'" >&2
        usage >&2
        exit 2
        ;;
esac
if [ $# -gt 1 ] && [ "$1" != --compare ]; then
    echo "check-reproducible.sh: one WORK_FOLDER, not also '$2'" >&2
    usage >&2
    exit 2
fi
if [ "${1:-}" = "--compare" ]; then
    if [ $# -ne 3 ] || [ ! -d "$2" ] || [ ! -d "$3" ]; then
        echo "check-reproducible.sh: --compare takes two folders" >&2
        usage >&2
        exit 2
    fi
    compare "$(cd "$2" && pwd)" "$(cd "$3" && pwd)"
    exit $status
fi

work=${1:-build/repro}
mkdir -p "$work"
work=$(cd "$work" && pwd)
if ! source_info=$(bash scripts/source-time.sh) || [ "${source_info##* }" != checkout ]; then
    echo "check-reproducible.sh: needs a git checkout, to make a checkout and an archive of it" >&2
    exit 2
fi
read -r time commit _ <<<"$source_info"
# The commits made here must not depend on who runs the check, nor when.
export GIT_AUTHOR_NAME=check-reproducible GIT_AUTHOR_EMAIL=check-reproducible@localhost
export GIT_COMMITTER_NAME=$GIT_AUTHOR_NAME GIT_COMMITTER_EMAIL=$GIT_AUTHOR_EMAIL
export GIT_AUTHOR_DATE="@$time +0000" GIT_COMMITTER_DATE="@$time +0000"

trees=("$work/a b/very/deep/path name/MirrelGorvan" "$work/second-build/MirrelGorvan-copy")
# A checkout of the working tree's tracked files, committed with the last commit's time.
rm -rf "$work/a b"
bash scripts/copy-tracked.sh "${trees[0]}"
git -C "${trees[0]}" init -q
git -C "${trees[0]}" add -A -f
git -C "${trees[0]}" commit -q -m "the tracked files of ${commit:0:12} as they are"
# An archive of the same files, unpacked inside another repository whose last commit is a
# day later: the build must not take that one's time.
outer=$(dirname "${trees[1]}")
rm -rf "$outer"
mkdir -p "${trees[1]}"
git -C "$outer" init -q
echo "a repository around the unpacked archive" >"$outer/README"
git -C "$outer" add README
GIT_COMMITTER_DATE="@$((time + 86400)) +0000" git -C "$outer" commit -q -m "a day later"
snapshot=$(git stash create)
git archive --format=tar "${snapshot:-HEAD}" | tar -xf - -C "${trees[1]}"

for tree in "${trees[@]}"; do
    echo "building in $tree"
    if ! env -u SOURCE_DATE_EPOCH bash "$tree/scripts/package.sh" --no-tests >"$tree.log" 2>&1; then
        echo "package.sh failed in $tree; its output: $tree.log" >&2
        tail -n 25 "$tree.log" >&2
        exit 1
    fi
done

compare "${trees[@]}" "$work"

# Unpacked, every file carries its zip entry's time (to the second, from the entries'
# extended time field).
expected=$(date -u -d "@$time" '+%Y-%m-%d %H:%M:%S UTC')
for tree in "${trees[@]}"; do
    for zip in "$tree"/build/package/*.zip; do
        unpacked=$work/unpacked
        rm -rf "$unpacked"
        mkdir -p "$unpacked"
        (cd "$unpacked" && LC_ALL=C cmake -E tar xf "$zip")
        while IFS= read -r -d '' entry; do
            entry_time=$(stat -c %Y -- "$unpacked/$entry")
            if [ "$entry_time" != "$time" ]; then
                echo "TIME: $entry in $zip is dated $(date -u -d "@$entry_time" '+%Y-%m-%d %H:%M:%S UTC'), not the commit's $expected"
                status=1
            fi
        done < <(cd "$unpacked" && find . -type f -printf '%P\0')
        rm -rf "$unpacked"
    done
done
[ $status -eq 0 ] && echo "every zip entry is dated $expected, the time of commit ${commit:0:12}"
exit $status

#!/usr/bin/env bash
# Where a copy of the sources takes its commit's time from (scripts/source-time.sh) and which
# files it copies (scripts/copy-tracked.sh): its own checkout, or the stamp git archive fills
# in, and never a repository it happens to lie in.
#   release_source_time_test.sh SOURCE_DIR
source "$(dirname "$0")/release_test_lib.sh"
source_dir=$1
own=1700000000
outer_time=1800000000

# The sources, reduced to what the two scripts need, as a checkout committed at $own.
sources=$scratch/sources
mkdir -p "$sources/scripts" "$sources/packaging" "$sources/mod"
for file in scripts/source-time.sh scripts/copy-tracked.sh packaging/source-commit.txt .gitattributes; do
    cp "$source_dir/$file" "$sources/$file"
done
echo 'int main() {}' >"$sources/mod/main.cpp"
git -C "$sources" init -q
commit_at "$sources" $own
commit=$(git -C "$sources" rev-parse HEAD)

# Another repository, with a later commit, for the copies to lie in.
outer="$scratch/outer repo"
mkdir -p "$outer"
git -C "$outer" init -q
echo other >"$outer/file"
commit_at "$outer" $outer_time

expect "a checkout" 0 "^$own $commit checkout\$" -- bash "$sources/scripts/source-time.sh"

archive="$outer/unpacked archive"
mkdir -p "$archive"
git -C "$sources" archive --format=tar HEAD | tar -xf - -C "$archive"
expect "an archive inside another repository" 0 "^$own $commit archive\$" '!'$outer_time \
    -- bash "$archive/scripts/source-time.sh"

plain="$outer/plain copy"
mkdir -p "$plain"
cp -r "$sources/scripts" "$sources/packaging" "$sources/mod" "$plain"
expect "a plain copy inside another repository" 2 "SOURCE_DATE_EPOCH" "BUILDINFO.txt" \
    '!^[0-9]+ ' -- bash "$plain/scripts/source-time.sh"
cp -r "$archive" "$scratch/archive alone"
cp -r "$plain" "$scratch/plain alone"
expect "an archive alone" 0 "^$own $commit archive\$" -- bash "$scratch/archive alone/scripts/source-time.sh"
expect "a plain copy alone" 2 "neither a git checkout" -- bash "$scratch/plain alone/scripts/source-time.sh"

empty=$scratch/empty
mkdir -p "$empty"
cp -r "$sources/scripts" "$sources/packaging" "$empty"
git -C "$empty" init -q
expect "a checkout with no commit" 2 "no commit" -- bash "$empty/scripts/source-time.sh"

# copy-tracked.sh: the checkout's tracked files as they are in its working tree; an
# archive's files, its build folder left out.
echo changed >"$sources/mod/main.cpp"
echo stray >"$sources/untracked.txt"
bash "$sources/scripts/copy-tracked.sh" "$scratch/copy of checkout"
listing() { (cd "$1" && find . -type f -printf '%P\n' | LC_ALL=C sort | paste -sd' '); }
expect "copying a checkout" 0 "^\\.gitattributes mod/main.cpp packaging/source-commit.txt scripts/copy-tracked.sh scripts/source-time.sh\$" \
    -- listing "$scratch/copy of checkout"
expect "copying a checkout's working tree" 0 "^changed\$" -- cat "$scratch/copy of checkout/mod/main.cpp"

# A GIT_DIR, GIT_WORK_TREE or GIT_INDEX_FILE of the caller's names the surrounding repository;
# the scripts still take their own checkout, or their own stamp.
while IFS='|' read -r label where want vars; do
    read -ra assignments <<<"$vars"
    assignments=("${assignments[@]//@outer@/$outer}")
    expect "$label: its time" 0 "^$want\$" '!'$outer_time \
        -- env "${assignments[@]}" bash "$where/scripts/source-time.sh"
    rm -rf "$scratch/copy with git variables"
    env "${assignments[@]}" bash "$where/scripts/copy-tracked.sh" "$scratch/copy with git variables"
    expect "$label: its files" 0 "^\\.gitattributes mod/main.cpp packaging/source-commit.txt scripts/copy-tracked.sh scripts/source-time.sh\$" \
        -- listing "$scratch/copy with git variables"
done <<CASES
a checkout, GIT_DIR of another|$sources|$own $commit checkout|GIT_DIR=@outer@/.git
a checkout, GIT_DIR and GIT_WORK_TREE of another|$sources|$own $commit checkout|GIT_DIR=@outer@/.git GIT_WORK_TREE=@outer@
a checkout, GIT_INDEX_FILE of another|$sources|$own $commit checkout|GIT_INDEX_FILE=@outer@/.git/index
an archive, GIT_DIR of the repository around it|$archive|$own $commit archive|GIT_DIR=@outer@/.git
CASES

# The caller's git settings in the environment stay: here the safe.directory that lets
# another user read the checkout.
if [ "$(id -u)" -eq 0 ]; then
    chmod a+rX "$scratch"
    chmod -R a+rX "$sources"
    expect "a checkout of another user's, with a safe.directory" 0 "^$own $commit checkout\$" \
        -- setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/nonexistent \
        GIT_CONFIG_COUNT=1 GIT_CONFIG_KEY_0=safe.directory GIT_CONFIG_VALUE_0='*' \
        bash "$sources/scripts/source-time.sh"
    mkdir -m 1777 "$scratch/anyone's"
    setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/nonexistent \
        GIT_CONFIG_COUNT=1 GIT_CONFIG_KEY_0=safe.directory GIT_CONFIG_VALUE_0='*' \
        bash "$sources/scripts/copy-tracked.sh" "$scratch/anyone's/copy"
    expect "copying a checkout of another user's, with a safe.directory" 0 \
        "^\\.gitattributes mod/main.cpp packaging/source-commit.txt scripts/copy-tracked.sh scripts/source-time.sh\$" \
        -- listing "$scratch/anyone's/copy"
fi

# Tracked files deleted from the working tree (the last one listed among them) are left out;
# a tracked link to nothing is copied as the link it is.
deleted=$scratch/deleted
mkdir -p "$deleted/scripts" "$deleted/mod"
cp "$source_dir/scripts/copy-tracked.sh" "$deleted/scripts/"
echo kept >"$deleted/mod/kept.txt"
echo gone >"$deleted/mod/gone.txt"
echo last >"$deleted/zz-last.txt"
ln -s nowhere "$deleted/mod/dangling"
git -C "$deleted" init -q
commit_at "$deleted" $own
rm "$deleted/mod/gone.txt" "$deleted/zz-last.txt"
expect "copying a checkout with deleted files" 0 "" \
    -- bash "$deleted/scripts/copy-tracked.sh" "$scratch/copy of deleted"
# shellcheck disable=SC2016 # $1 is the inner bash's own argument
expect "copying a checkout with deleted files: what is there" 0 "^mod/dangling mod/kept.txt scripts/copy-tracked.sh\$" \
    -- bash -c 'cd "$1" && find . ! -type d -printf "%P\n" | LC_ALL=C sort | paste -sd" "' - "$scratch/copy of deleted"
expect "copying a checkout with deleted files: the link" 0 "^nowhere\$" \
    -- readlink "$scratch/copy of deleted/mod/dangling"

mkdir -p "$archive/build/windows-msvc"
echo object >"$archive/build/windows-msvc/main.obj"
bash "$archive/scripts/copy-tracked.sh" "$archive/build/verify/copy"
expect "copying an archive inside another repository" 0 "^\\.gitattributes mod/main.cpp packaging/source-commit.txt scripts/copy-tracked.sh scripts/source-time.sh\$" \
    -- listing "$archive/build/verify/copy"
finish

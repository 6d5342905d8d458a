#!/usr/bin/env bash
# check-reproducible.sh as a whole, on a small fake source tree whose package.sh packs in
# moments: the checkout and the archive it makes, the time each build finds, and that a
# caller's GIT_DIR (another repository's) changes neither what it builds nor that repository.
#   release_reproducible_test.sh SOURCE_DIR
source "$(dirname "$0")/release_test_lib.sh"
source_dir=$1
released=1700000000

sources=$scratch/sources
mkdir -p "$sources/scripts" "$sources/packaging" "$sources/payload"
for file in scripts/check-reproducible.sh scripts/copy-tracked.sh scripts/source-time.sh \
    packaging/source-commit.txt .gitattributes; do
    cp "$source_dir/$file" "$sources/$file"
done
# Builds and packs as the real one does, from the payload: the binaries where the Windows
# build leaves them, the zips dated SOURCE_DATE_EPOCH or the time of the sources' commit.
cat >"$sources/scripts/package.sh" <<'PACKER'
set -euo pipefail
cd "$(dirname "$0")/.."
: "${SOURCE_DATE_EPOCH:=$(bash scripts/source-time.sh | cut -d' ' -f1)}"
export SOURCE_DATE_EPOCH
bin=build/windows-msvc/bin
rm -rf build/package "$bin"
mkdir -p "$bin/mods" build/package
cp payload/MirrelGorvan.dll payload/MirrelGorvan.pdb "$bin/mods/"
cp payload/mirrel-check.exe "$bin/"
(cd "$bin" && cmake -E tar cf "$OLDPWD/build/package/MirrelGorvan-1.0.0-win64.zip" --format=zip \
    mods/MirrelGorvan.dll &&
    cmake -E tar cf "$OLDPWD/build/package/MirrelGorvan-1.0.0-win64-tools.zip" --format=zip \
        mirrel-check.exe)
(cd build/package && sha256sum -- *.zip >SHA256SUMS)
echo "SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH" >build/package/BUILDINFO.txt
PACKER
head -c 5000 /dev/zero | tr '\0' 'D' >"$sources/payload/MirrelGorvan.dll"
head -c 7000 /dev/zero | tr '\0' 'P' >"$sources/payload/MirrelGorvan.pdb"
head -c 6000 /dev/zero | tr '\0' 'T' >"$sources/payload/mirrel-check.exe"
git -C "$sources" init -q
commit_at "$sources" $released
check=(bash "$sources/scripts/check-reproducible.sh" "$scratch/repro")

# Another repository, for the caller's GIT_DIR to name, afresh for each case.
other=$scratch/other
other_repository() {
    rm -rf "$other"
    mkdir -p "$other"
    git -C "$other" init -q
    echo other >"$other/file"
    commit_at "$other" $((released + 86400))
    other_head=$(git -C "$other" rev-parse HEAD)
}

expect "two builds" 0 "same: build/package/MirrelGorvan-1.0.0-win64-tools.zip" \
    "every zip entry is dated 2023-11-14 22:13:20 UTC" '!DIFFERENT' -- "${check[@]}"
for vars in "GIT_DIR=$other/.git" "GIT_DIR=$other/.git GIT_WORK_TREE=$other" \
    "GIT_INDEX_FILE=$other/.git/index"; do
    other_repository
    read -ra assignments <<<"$vars"
    expect "two builds, with ${vars//$scratch\//}" 0 "same: build/package/MirrelGorvan-1.0.0-win64-tools.zip" \
        "every zip entry is dated 2023-11-14 22:13:20 UTC" '!DIFFERENT' \
        -- env "${assignments[@]}" "${check[@]}"
    expect "the other repository, after ${vars//$scratch\//}" 0 "^$other_head 1 file\$" \
        -- bash -c 'echo "$(git -C "$1" rev-parse HEAD) $(git -C "$1" rev-list --count HEAD) $(git -C "$1" ls-files)"' - "$other"
done
finish

#!/usr/bin/env bash
# verify-release.sh on a small fake source tree whose package.sh packs three zips in moments:
# the real script's judging of a zip by its content, its statuses, and its words for what
# differs, without building the DLL.
#   release_verify_test.sh SOURCE_DIR
source "$(dirname "$0")/release_test_lib.sh"
source_dir=$1
released=1700000000

sources=$scratch/sources
mkdir -p "$sources/scripts" "$sources/packaging" "$sources/payload"
for file in scripts/verify-release.sh scripts/release_zip.py scripts/copy-tracked.sh \
    scripts/source-time.sh packaging/source-commit.txt .gitattributes; do
    cp "$source_dir/$file" "$sources/$file"
done
# Packs as the real one does: entries in sorted order, dated SOURCE_DATE_EPOCH, or the time
# of the sources' commit.
cat >"$sources/scripts/package.sh" <<'PACKER'
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -n "${PACKER_FAILS:-}" ]; then
    echo "the build broke" >&2
    exit 1
fi
: "${SOURCE_DATE_EPOCH:=$(bash scripts/source-time.sh | cut -d' ' -f1)}"
rm -rf build/stage build/package
mkdir -p build/stage/mods build/package
cp payload/MirrelGorvan.dll payload/MirrelGorvan.pdb build/stage/mods/
cp payload/MirrelGorvan-README.txt payload/mirrel-check.exe payload/mirrel-check.md build/stage/
# Slow enough for runs at once to overlap; and a step of the test's own inside a run.
[ -z "${PACKER_DELAY:-}" ] || sleep "$PACKER_DELAY"
[ -z "${PACKER_ALSO:-}" ] || eval "$PACKER_ALSO"
# cmake's archives take every time of their entries from SOURCE_DATE_EPOCH.
export SOURCE_DATE_EPOCH
(cd build/stage && cmake -E tar cf ../package/MirrelGorvan-1.0.0-win64.zip --format=zip \
    MirrelGorvan-README.txt mods/MirrelGorvan.dll &&
    cmake -E tar cf ../package/MirrelGorvan-1.0.0-win64-symbols.zip --format=zip mods/MirrelGorvan.pdb &&
    cmake -E tar cf ../package/MirrelGorvan-1.0.0-win64-tools.zip --format=zip mirrel-check.exe mirrel-check.md)
(cd build/package && sha256sum -- *.zip >SHA256SUMS)
PACKER
head -c 5000 /dev/zero | tr '\0' 'D' >"$sources/payload/MirrelGorvan.dll"
head -c 7000 /dev/zero | tr '\0' 'P' >"$sources/payload/MirrelGorvan.pdb"
echo "the player's README" >"$sources/payload/MirrelGorvan-README.txt"
head -c 6000 /dev/zero | tr '\0' 'T' >"$sources/payload/mirrel-check.exe"
echo "the tool's page" >"$sources/payload/mirrel-check.md"
git -C "$sources" init -q
commit_at "$sources" $released
verify=(bash "$sources/scripts/verify-release.sh")

# The release, as the packer makes it from the commit.
release=$scratch/release
bash "$sources/scripts/package.sh"
mv "$sources/build/package" "$release"
player_sha=$(sha256sum <"$release/MirrelGorvan-1.0.0-win64.zip" | cut -d' ' -f1)

# zip_of ZIP ENTRY...: a zip of the release payload's files (copied by restage, to be changed
# first), in the order given, with the files' own times.
stage=$scratch/stage
restage() {
    rm -rf "$stage"
    mkdir -p "$stage/mods"
    cp "$sources/payload/MirrelGorvan.dll" "$sources/payload/MirrelGorvan.pdb" "$stage/mods/"
    cp "$sources/payload/MirrelGorvan-README.txt" "$sources/payload/mirrel-check.exe" \
        "$sources/payload/mirrel-check.md" "$stage/"
    find "$stage" -exec touch -d "@$released" {} +
}
zip_of() {
    local zip=$1
    shift
    (cd "$stage" && cmake -E tar cf "$zip" --format=zip "$@")
}
# zip_at TIME ZIP ENTRY...: the same, every entry dated TIME, as the packer does.
zip_at() {
    local time=$1
    shift
    SOURCE_DATE_EPOCH=$time zip_of "$@"
}
mkdir -p "$scratch/given"
cp "$release/MirrelGorvan-1.0.0-win64.zip" "$scratch/given/MirrelGorvan-1.0.0-win64 (1).zip"
cp "$release/MirrelGorvan-1.0.0-win64-symbols.zip" "$scratch/given/symbols.zip"
cp "$release/MirrelGorvan-1.0.0-win64-tools.zip" "$scratch/given/tools.zip"
tools_sha=$(sha256sum <"$release/MirrelGorvan-1.0.0-win64-tools.zip" | cut -d' ' -f1)

expect "the player's zip under another name" 0 \
    "SAME: MirrelGorvan-1.0.0-win64 \\(1\\).zip is byte for byte the rebuilt MirrelGorvan-1.0.0-win64.zip" \
    -- "${verify[@]}" "$scratch/given/MirrelGorvan-1.0.0-win64 (1).zip"
expect "the symbols zip under another name" 0 "SAME: .*the rebuilt MirrelGorvan-1.0.0-win64-symbols.zip" \
    -- "${verify[@]}" "$scratch/given/symbols.zip"
# shellcheck disable=SC2016 # $1 and $2 are the inner bash's own arguments
expect "the zip given by a relative path" 0 "SAME" \
    -- bash -c 'cd "$1/given" && bash "$2" "MirrelGorvan-1.0.0-win64 (1).zip"' - "$scratch" "${verify[1]}"
expect "a caller's SOURCE_DATE_EPOCH" 0 "SAME" \
    -- env SOURCE_DATE_EPOCH=1000000000 "${verify[@]}" "$scratch/given/symbols.zip"
expect "the tools zip under another name" 0 "SAME: tools.zip is byte for byte the rebuilt MirrelGorvan-1.0.0-win64-tools.zip" \
    -- "${verify[@]}" "$scratch/given/tools.zip"
expect "the tools zip's SHA-256" 0 "SAME: the rebuilt MirrelGorvan-1.0.0-win64-tools.zip has SHA-256" \
    -- "${verify[@]}" "$tools_sha"
expect "the player's SHA-256" 0 "SAME: the rebuilt MirrelGorvan-1.0.0-win64.zip has SHA-256" \
    -- "${verify[@]}" "${player_sha^^}"
expect "a SHA-256 with a caller's SOURCE_DATE_EPOCH" 0 "SAME" \
    -- env SOURCE_DATE_EPOCH=1000000000 "${verify[@]}" "$player_sha"
expect "another SHA-256" 1 "DIFFERENT: no rebuilt zip has SHA-256" \
    -- "${verify[@]}" "$(printf '%064d' 7)"

# A release packed with a time of its own is rebuilt with it, and the commit's time is named.
restage
zip_at $((released + 3600)) "$scratch/given/later.zip" MirrelGorvan-README.txt mods/MirrelGorvan.dll
expect "a zip dated later than the commit" 0 "SAME" "is dated 2023-11-14 22:13:20 UTC" \
    -- "${verify[@]}" "$scratch/given/later.zip"

restage
printf 'X' | dd of="$stage/mods/MirrelGorvan.dll" bs=1 seek=4321 conv=notrunc status=none
zip_of "$scratch/given/tampered.zip" MirrelGorvan-README.txt mods/MirrelGorvan.dll
expect "a tampered DLL" 1 "DIFFERENT: tampered.zip" \
    "mods/MirrelGorvan.dll: content differs, first at offset 4321" \
    "the DLL itself, mods/MirrelGorvan.dll, differs" '!MirrelGorvan-README.txt:' \
    -- "${verify[@]}" "$scratch/given/tampered.zip"

# The other tools' words are read in the C locale, whatever language the caller speaks.
expect "a tampered DLL, for a German speaker" 1 "mods/MirrelGorvan.dll: content differs, first at offset 4321" \
    -- env LANGUAGE=de "${verify[@]}" "$scratch/given/tampered.zip"

restage
printf 'X' | dd of="$stage/mods/MirrelGorvan.pdb" bs=1 seek=10 conv=notrunc status=none
zip_of "$scratch/given/symbols-tampered.zip" mods/MirrelGorvan.pdb
expect "a tampered PDB" 1 "is not the rebuilt MirrelGorvan-1.0.0-win64-symbols.zip" \
    "the PDB itself, mods/MirrelGorvan.pdb, differs" -- "${verify[@]}" "$scratch/given/symbols-tampered.zip"

restage
printf 'X' | dd of="$stage/mirrel-check.exe" bs=1 seek=5999 conv=notrunc status=none
zip_of "$scratch/given/tools-tampered.zip" mirrel-check.exe mirrel-check.md
expect "a tampered tool" 1 "is not the rebuilt MirrelGorvan-1.0.0-win64-tools.zip" \
    "mirrel-check.exe: content differs, first at offset 5999" \
    "the tool itself, mirrel-check.exe, differs" '!mirrel-check.md:' \
    -- "${verify[@]}" "$scratch/given/tools-tampered.zip"
restage
zip_of "$scratch/given/tools-other-page.zip" mirrel-check.exe MirrelGorvan-README.txt
expect "the tool with another page" 1 "mirrel-check.md: missing" "MirrelGorvan-README.txt: not in the rebuilt zip" \
    "the tool itself, mirrel-check.exe, is the same" -- "${verify[@]}" "$scratch/given/tools-other-page.zip"

restage
zip_of "$scratch/given/reordered.zip" mods/MirrelGorvan.dll MirrelGorvan-README.txt
expect "the entries in another order" 1 "DIFFERENT" "another order" \
    "the DLL itself, mods/MirrelGorvan.dll, is the same as the rebuild's" '!content differs' \
    -- "${verify[@]}" "$scratch/given/reordered.zip"

restage
touch -d "@$((released + 60))" "$stage/MirrelGorvan-README.txt"
zip_of "$scratch/given/redated.zip" MirrelGorvan-README.txt mods/MirrelGorvan.dll
expect "one entry dated otherwise" 1 \
    "MirrelGorvan-README.txt: dated 2023-11-14 22:14:20 UTC, rebuilt 2023-11-14 22:13:20 UTC" \
    "the DLL itself, mods/MirrelGorvan.dll, is the same" -- "${verify[@]}" "$scratch/given/redated.zip"

restage
chmod 755 "$stage/MirrelGorvan-README.txt"
zip_of "$scratch/given/mode.zip" MirrelGorvan-README.txt mods/MirrelGorvan.dll
expect "one entry's mode" 1 "MirrelGorvan-README.txt: mode and owner -rwxr-xr-x" \
    "the DLL itself, mods/MirrelGorvan.dll, is the same" -- "${verify[@]}" "$scratch/given/mode.zip"

restage
zip_of "$scratch/given/no-dll.zip" MirrelGorvan-README.txt
expect "the DLL left out" 1 "mods/MirrelGorvan.dll: missing" "the DLL itself, mods/MirrelGorvan.dll, is missing" \
    -- "${verify[@]}" "$scratch/given/no-dll.zip"

restage
echo extra >"$stage/extra.txt"
zip_of "$scratch/given/extra.zip" MirrelGorvan-README.txt extra.txt mods/MirrelGorvan.dll
expect "a file added" 1 "extra.txt: not in the rebuilt zip" "the DLL itself, mods/MirrelGorvan.dll, is the same" \
    -- "${verify[@]}" "$scratch/given/extra.zip"

restage
echo other >"$stage/other.txt"
zip_of "$scratch/given/other.zip" other.txt
expect "a zip of other files" 1 "holds none of the files of the rebuilt zips" \
    -- "${verify[@]}" "$scratch/given/other.zip"

# Entries that would land outside the folder they are unpacked in, or are links.
mkdir -p "$scratch/deep/er"
echo outside >"$scratch/deep/escaped.txt"
(cd "$scratch/deep/er" && cmake -E tar cf "$scratch/given/escape.zip" --format=zip ../escaped.txt)
rm "$scratch/deep/escaped.txt"
expect "an entry outside its folder" 1 "holds an entry outside its folder, ../escaped.txt" \
    -- "${verify[@]}" "$scratch/given/escape.zip"
expect "nothing unpacked outside" 1 "" -- test -e "$sources/build/escaped.txt"
ln -s /etc/hostname "$stage/link"
zip_of "$scratch/given/link.zip" link MirrelGorvan-README.txt
expect "a link" 1 "holds link, which is not a file" -- "${verify[@]}" "$scratch/given/link.zip"

# Zips made to fill the disk when unpacked: judged from their listing alone.
restage
truncate -s $(((64 << 20) + 1)) "$stage/huge.bin"
zip_of "$scratch/given/huge.zip" huge.bin MirrelGorvan-README.txt
rm "$stage/huge.bin"
expect "a file larger than a release's" 1 "holds a file of 67108865 bytes" "it was not unpacked" \
    -- "${verify[@]}" "$scratch/given/huge.zip"
expect "the large file not unpacked" 1 "" -- test -n "$(find "$sources/build/verify" -name huge.bin)"
restage
many=()
for i in $(seq 1 65); do
    echo "$i" >"$stage/part$i.txt"
    many+=("part$i.txt")
done
zip_of "$scratch/given/many.zip" "${many[@]}"
expect "more entries than a release's" 1 "holds 65 entries" "it was not unpacked" \
    -- "${verify[@]}" "$scratch/given/many.zip"

# A zip that names the DLL twice, the first copy another file: tools differ in which copy
# they keep, so it is refused unread.
restage
echo "another DLL" >"$stage/mods/MirrelGorvan.dlX"
zip_of "$scratch/given/twice.zip" MirrelGorvan-README.txt mods/MirrelGorvan.dlX mods/MirrelGorvan.dll
while IFS=: read -r at _; do
    printf 'mods/MirrelGorvan.dll' | dd of="$scratch/given/twice.zip" bs=1 seek="$at" conv=notrunc status=none
done < <(LC_ALL=C grep -obUaF 'mods/MirrelGorvan.dlX' "$scratch/given/twice.zip")
expect "the DLL named twice" 1 "DIFFERENT: twice.zip holds mods/MirrelGorvan.dll twice" \
    "it was not unpacked" '!is the same' '!rebuilding' -- "${verify[@]}" "$scratch/given/twice.zip"

# Files each within a release's bound, more than a release's in all.
restage
truncate -s $((40 << 20)) "$stage/big1.bin" "$stage/big2.bin"
zip_of "$scratch/given/bulky.zip" big1.bin big2.bin MirrelGorvan-README.txt
rm "$stage/big1.bin" "$stage/big2.bin"
expect "more bytes in all than a release's" 1 "holds 83886100 bytes in all" "it was not unpacked" \
    '!rebuilding' -- "${verify[@]}" "$scratch/given/bulky.zip"

# What a run unpacks and rebuilds goes when it ends; a difference keeps the rebuilt zip it
# names, and a match nothing.
leftovers() {
    find "$sources/build/verify" -mindepth 2 -maxdepth 2 \( -name given -o -name rebuilt -o \
        -name MirrelGorvan \) -printf '%P\n'
}
rm -rf "$sources/build/verify"
expect "a match leaves nothing" 0 "SAME" -- "${verify[@]}" "$scratch/given/symbols.zip"
expect "a match leaves nothing: the work folder" 0 "^$" -- find "$sources/build/verify" -mindepth 1
different_output=$("${verify[@]}" "$scratch/given/tampered.zip" || true)
expect "a difference leaves nothing unpacked" 0 "^$" -- leftovers
expect "a difference keeps the rebuilt zip it names" 0 "" \
    -- test -f "$(sed -n 's/^  rebuilt: //p' <<<"$different_output")"

# Runs at once in one checkout, a genuine zip and a tampered one, each judged on its own.
for round in 1 2 3 4 5 6; do
    PACKER_DELAY=0.$((round % 3 + 1)) "${verify[@]}" "$scratch/given/symbols.zip" \
        >"$scratch/genuine.out" 2>&1 &
    genuine=$!
    sleep "0.0$round"
    PACKER_DELAY=0.$(((round + 1) % 3 + 1)) "${verify[@]}" "$scratch/given/tampered.zip" \
        >"$scratch/tampered.out" 2>&1 &
    tampered=$!
    genuine_status=0 tampered_status=0
    wait $genuine || genuine_status=$?
    wait $tampered || tampered_status=$?
    # shellcheck disable=SC2016 # $1 and $2 are the inner bash's own arguments
    expect "at once, round $round: the genuine zip" 0 "^SAME" \
        -- bash -c 'cat "$1"; exit "$2"' - "$scratch/genuine.out" $genuine_status
    # shellcheck disable=SC2016 # $1 and $2 are the inner bash's own arguments
    expect "at once, round $round: the tampered zip" 1 \
        "mods/MirrelGorvan.dll: content differs, first at offset 4321" \
        "the DLL itself, mods/MirrelGorvan.dll, differs" '!is the same' \
        -- bash -c 'cat "$1"; exit "$2"' - "$scratch/tampered.out" $tampered_status
done
expect "at once: nothing left unpacked" 0 "^$" -- leftovers

# A checkout this user cannot write: nothing can be judged, which is not DIFFERENT.
not_mine=$scratch/not-mine
cp -r "$sources" "$not_mine"
rm -rf "$not_mine/build"
as_other=()
if [ "$(id -u)" -eq 0 ]; then
    chmod a+rX "$scratch"
    chmod -R a+rX,go-w "$not_mine" "$scratch/given"
    as_other=(setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/nonexistent)
else
    chmod -R a-w "$not_mine"
fi
for made in "no build folder" "a build/verify of another user's"; do
    expect "a checkout this user cannot write, $made" 3 \
        "cannot make a work folder in $not_mine/build/verify" "nothing was judged" \
        '!DIFFERENT' '!rebuilding' -- "${as_other[@]}" bash "$not_mine/scripts/verify-release.sh" \
        "$scratch/given/symbols.zip"
    chmod u+w "$not_mine"
    mkdir -p "$not_mine/build/verify"
    chmod a-w "$not_mine/build/verify"
done
chmod -R u+w "$not_mine"

# A step that fails unforeseen (here the zip vanishes during the rebuild) is not DIFFERENT.
cp "$scratch/given/symbols.zip" "$scratch/given/vanishing.zip"
expect "an unforeseen failure" 3 "failed \\(status 1, line [0-9]+\\); nothing was judged" '!DIFFERENT' \
    -- env PACKER_ALSO="rm '$scratch/given/vanishing.zip'" "${verify[@]}" "$scratch/given/vanishing.zip"

# Inputs that cannot be used: status 2, before any rebuild.
echo "not a zip" >"$scratch/given/text.zip"
head -c 100 "$release/MirrelGorvan-1.0.0-win64.zip" >"$scratch/given/truncated.zip"
(cd "$stage" && cmake -E tar cf "$scratch/given/archive.tar" MirrelGorvan-README.txt)
: >"$scratch/given/empty.zip"
# A byte of the first entry's compressed data changed: it no longer matches its checksum.
cp "$release/MirrelGorvan-1.0.0-win64.zip" "$scratch/given/damaged.zip"
read -r name_length extra_length < <(od -An -tu2 -j 26 -N 4 "$scratch/given/damaged.zip")
printf 'X' | dd of="$scratch/given/damaged.zip" bs=1 seek=$((30 + name_length + extra_length + 5)) \
    conv=notrunc status=none
while IFS='|' read -r label input words; do
    rm -rf "$sources/build/verify"
    expect "$label" 2 "$words" '!rebuilding' '!DIFFERENT' -- "${verify[@]}" "$input"
    expect "$label: no rebuild" 1 "" -- test -n "$(find "$sources/build/verify" -mindepth 1 2>/dev/null)"
done <<CASES
a file that does not exist|$scratch/given/none.zip|neither a file nor a SHA-256
a folder|$scratch/given|is not a file
a text file|$scratch/given/text.zip|is not a zip
an empty file|$scratch/given/empty.zip|is not a zip
a tar archive|$scratch/given/archive.tar|is not a zip
a truncated zip|$scratch/given/truncated.zip|cannot read .* as a zip
a damaged entry|$scratch/given/damaged.zip|cannot unpack .*damaged.zip: 
a SHA-256 one digit short|$(printf '%063d' 7)|neither a file nor a SHA-256
CASES
expect "no argument" 2 "usage" -- "${verify[@]}"
expect "two arguments" 2 "usage" -- "${verify[@]}" a b
if [ "$(id -u)" -ne 0 ]; then
    cp "$release/MirrelGorvan-1.0.0-win64.zip" "$scratch/given/unreadable.zip"
    chmod 000 "$scratch/given/unreadable.zip"
    expect "a zip without read permission" 2 "cannot read .*Permission denied" \
        -- "${verify[@]}" "$scratch/given/unreadable.zip"
fi

expect "a failed rebuild" 3 "REBUILD FAILED" "the build broke" '!DIFFERENT' \
    -- env PACKER_FAILS=1 "${verify[@]}" "$scratch/given/symbols.zip"
expect "a failed rebuild for a SHA-256" 3 "REBUILD FAILED" \
    -- env PACKER_FAILS=1 "${verify[@]}" "$player_sha"

# From the commit's source archive, unpacked inside another repository whose last commit is
# later: a zip as from the checkout, and a SHA-256 with the commit's time, not the other's.
outer="$scratch/outer repo"
mkdir -p "$outer/src"
git -C "$sources" archive --format=tar HEAD | tar -xf - -C "$outer/src"
git -C "$outer" init -q
commit_at "$outer" $((released + 86400))
archive_verify=(bash "$outer/src/scripts/verify-release.sh")
expect "a zip, from an archive in another repository" 0 "SAME" \
    -- "${archive_verify[@]}" "$scratch/given/MirrelGorvan-1.0.0-win64 (1).zip"
expect "a SHA-256, from an archive in another repository" 0 "SAME" "time of commit" \
    -- "${archive_verify[@]}" "$player_sha"
# A copy with no git and no filled-in stamp: a zip carries its time; a SHA-256 cannot.
rm -rf "$outer/src/build"
cp "$sources/packaging/source-commit.txt" "$outer/src/packaging/source-commit.txt"
expect "a zip, from a plain copy" 0 "SAME" -- "${archive_verify[@]}" "$scratch/given/symbols.zip"
expect "a SHA-256, from a plain copy" 2 "time of their commit is not known" "verify the zip itself" \
    '!rebuilding' -- "${archive_verify[@]}" "$player_sha"
finish

#!/usr/bin/env bash
# scripts/fetch-msvc-runtimes.sh with a stand-in npm that serves packages made here (no
# network): each DLL is a small PE whose version resource says the version given, so that
# the script's reading of the file version is what accepts or rejects a runtime.
#   fetch_runtimes_test.sh SOURCE_DIR
source "$(dirname "$0")/release_test_lib.sh"
source_dir=$1
rc=$(command -v llvm-rc-19 || command -v llvm-rc)
link=$(command -v lld-link-19 || command -v lld-link)

# A tree with the script and a table of our own.
tree=$scratch/tree
mkdir -p "$tree/scripts" "$tree/tests/runtime"
cp "$source_dir/scripts/fetch-msvc-runtimes.sh" "$tree/scripts/"
table() { printf '%s\n' "# npm package   file version" "$@" >"$tree/tests/runtime/real_runtimes.txt"; }
export MIRREL_RUNTIME_CACHE=$scratch/cache

# make_dll OUT VERSION: a resource-only DLL whose version resource says VERSION (four
# numbers), or, for "none", one with no version resource.
make_dll() {
    local out=$1 version=$2 dir
    dir=$(mktemp -d "$scratch/dll.XXXXXX")
    if [ "$version" = none ]; then
        printf '1 RCDATA { "not a version" }\n' >"$dir/v.rc"
    else
        cat >"$dir/v.rc" <<RC
1 VERSIONINFO
FILEVERSION ${version//./,}
PRODUCTVERSION ${version//./,}
FILEOS 0x40004
FILETYPE 0x2
BEGIN
    BLOCK "VarFileInfo"
    BEGIN
        VALUE "Translation", 0x0409, 1200
    END
END
RC
    fi
    "$rc" /fo "$dir/v.res" "$dir/v.rc" >/dev/null
    "$link" /nologo /dll /noentry /machine:x64 "/out:$out" "$dir/v.res"
    rm -rf "$dir"
}

# make_package NAME DLL=VERSION...: an npm package in the registry, its DLLs in
# package/win64-bin/ as the real ones have them.
registry=$scratch/registry
mkdir -p "$registry"
make_package() {
    local name=$1 dir
    shift
    dir=$(mktemp -d "$scratch/package.XXXXXX")
    mkdir -p "$dir/package/win64-bin"
    local pair
    for pair in "$@"; do make_dll "$dir/package/win64-bin/${pair%%=*}" "${pair#*=}"; done
    tar -czf "$registry/$name.tgz" -C "$dir" package
    rm -rf "$dir"
}

# The stand-in npm: `npm pack PACKAGE ...` copies the registry's tarball here and names it
# last, as npm does; every call is written down.
mkdir -p "$scratch/bin"
cat >"$scratch/bin/npm" <<'NPM'
#!/usr/bin/env bash
echo "$*" >>"$FAKE_REGISTRY/calls"
[ "$1" = pack ] || exit 1
if [ ! -f "$FAKE_REGISTRY/$2.tgz" ]; then
    echo "npm error 404 Not Found - GET $2" >&2
    exit 1
fi
cp "$FAKE_REGISTRY/$2.tgz" "./${2//[@\/]/-}.tgz"
echo "${2//[@\/]/-}.tgz"
NPM
chmod +x "$scratch/bin/npm"
export FAKE_REGISTRY=$registry PATH=$scratch/bin:$PATH
: >"$registry/calls"
fetch=(bash "$tree/scripts/fetch-msvc-runtimes.sh")
calls() { wc -l <"$registry/calls"; }
cached() { (cd "$MIRREL_RUNTIME_CACHE/$1" && printf '%s\n' * | LC_ALL=C sort | paste -sd' '); }

# Four different words, so that any two read in each other's place show.
v=14.29.30133.7
make_package good@1.0.0 msvcp140.dll=$v vcruntime140.dll=$v vcruntime140_1.dll=$v
make_package older@1.0.0 msvcp140.dll=14.23.27820.0 vcruntime140.dll=14.23.27820.0
make_package mixed@1.0.0 msvcp140.dll=$v vcruntime140.dll=14.29.30133.8
make_package optional-off@1.0.0 msvcp140.dll=$v vcruntime140.dll=$v vcruntime140_1.dll=14.29.7.30133
make_package unversioned@1.0.0 msvcp140.dll=none vcruntime140.dll=$v
make_package half@1.0.0 msvcp140.dll=$v

table "good@1.0.0 $v" "older@1.0.0 14.23.27820.0"
expect "runtimes at their versions" 0 "msvc runtime $v: fetched from good@1.0.0" \
    "msvc runtime 14.23.27820.0: fetched from older@1.0.0" -- "${fetch[@]}"
expect "runtimes at their versions: what is kept" 0 \
    "^msvcp140.dll vcruntime140.dll vcruntime140_1.dll verified\$" -- cached $v
before=$(calls)
expect "runtimes in the cache" 0 "msvc runtime $v: in " '!fetched' -- "${fetch[@]}"
expect "runtimes in the cache: npm not asked" 0 "^$before\$" -- calls
mkdir -p "$MIRREL_RUNTIME_CACHE/$v"
make_dll "$MIRREL_RUNTIME_CACHE/$v/msvcp140.dll" 14.29.30133.6
expect "a cached DLL of another version, fetched again" 0 "msvc runtime $v: fetched from good@1.0.0" \
    -- "${fetch[@]}"

while IFS='|' read -r label package version words; do
    rm -rf "$MIRREL_RUNTIME_CACHE"
    table "$package $version"
    expect "$label" 1 "$words" '!fetched' -- "${fetch[@]}"
    expect "$label: nothing kept" 0 "^$" -- find "$MIRREL_RUNTIME_CACHE" -mindepth 1
done <<CASES
a DLL of another version|mixed@1.0.0|$v|mixed@1.0.0's vcruntime140.dll is 14.29.30133.8, not $v; not used
an optional DLL of another version|optional-off@1.0.0|$v|vcruntime140_1.dll is 14.29.7.30133, not $v; not used
a DLL with no version resource|unversioned@1.0.0|$v|msvcp140.dll is no version resource, not $v
a package without both DLLs|half@1.0.0|$v|half@1.0.0 has no package/win64-bin/ with msvcp140.dll vcruntime140.dll
a package npm cannot fetch|missing@1.0.0|$v|cannot fetch missing@1.0.0 from npm \\(npm error 404 Not Found
CASES
# Without npm: each runtime named as not fetched, and nothing kept.
mkdir -p "$scratch/no-npm"
for tool in bash cat mkdir mktemp timeout tail tar gzip grep od head cut cp rm dirname; do
    ln -s "$(command -v "$tool")" "$scratch/no-npm/$tool"
done
rm -rf "$MIRREL_RUNTIME_CACHE"
table "good@1.0.0 $v" "older@1.0.0 14.23.27820.0"
expect "no npm" 1 "msvc runtime $v: npm is missing, so good@1.0.0 cannot be fetched" \
    "msvc runtime 14.23.27820.0: npm is missing" -- env PATH="$scratch/no-npm" "${fetch[@]}"
expect "no npm: nothing kept" 1 "" -- test -e "$MIRREL_RUNTIME_CACHE"

# After npm failed once, the rest are not asked for.
rm -rf "$MIRREL_RUNTIME_CACHE"
table "missing@1.0.0 $v" "good@1.0.0 $v"
before=$(calls)
expect "after a failed fetch" 1 "not fetched \\(good@1.0.0\\), npm failed before" -- "${fetch[@]}"
expect "after a failed fetch: npm asked once" 0 "^$((before + 1))\$" -- calls
finish

#!/usr/bin/env bash
# Fetches the Microsoft C++ runtime DLLs that the Windows tests run the module on, once, into
# a cache outside the sources: from each npm package of tests/runtime/real_runtimes.txt only
# msvcp140.dll and vcruntime140.dll (and vcruntime140_1.dll, which newer msvcp140s import,
# where the package has it), each checked against the file version the table names, as the
# Linux build's mirrel-check reads it: run it after `cmake --build --preset linux`.
# Nothing of them enters the sources or a release. A runtime already in the cache costs no
# network. One that cannot be had is reported and left out; the tests on it are then skipped,
# naming it, so this script never fails the install.
#   MIRREL_RUNTIME_CACHE   where they go (default: ${XDG_CACHE_HOME:-~/.cache}/mirrelgorvan/msvc-runtime)
#   MIRREL_CHECK           the mirrel-check that reads the versions (default: build/linux/bin/mirrel-check)
set -uo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
table=$here/tests/runtime/real_runtimes.txt
cache=${MIRREL_RUNTIME_CACHE:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/mirrelgorvan/msvc-runtime}
dlls=(msvcp140.dll vcruntime140.dll)
optional_dlls=(vcruntime140_1.dll)

checker=${MIRREL_CHECK:-$here/build/linux/bin/mirrel-check}

# The file version of a PE file's version resource, or nothing: read as the tool reads a
# mod's runtimes.
file_version() {
    LC_ALL=C "$checker" --file-version "$1" 2>/dev/null
}

# True when FOLDER holds both DLLs at VERSION.
holds() {
    local folder=$1 version=$2 dll
    for dll in "${dlls[@]}"; do
        [ "$(file_version "$folder/$dll" 2>/dev/null)" = "$version" ] || return 1
    done
}

fetch() {
    local package=$1 version=$2 folder=$cache/$2 work dll tarball
    # The mark names the package and what was taken from it: a change to either fetches again.
    local mark="$package: ${dlls[*]}, ${optional_dlls[*]} where present"
    if [ "$(cat "$folder/verified" 2>/dev/null)" = "$mark" ] && holds "$folder" "$version"; then
        echo "msvc runtime $version: in $folder"
        return 0
    fi
    if ! command -v npm >/dev/null; then
        echo "msvc runtime $version: npm is missing, so $package cannot be fetched; the tests on it will be skipped"
        return 1
    fi
    if [ -n "$unreachable" ]; then
        echo "msvc runtime $version: not fetched ($package), npm failed before; the tests on it will be skipped"
        return 1
    fi
    mkdir -p "$cache" || return 1
    work=$(mktemp -d "$cache/.fetch.XXXXXX") || return 1
    # npm's own cache stays in the scratch folder: the package is wanted once, not kept twice.
    if ! (cd "$work" && timeout 600 npm pack "$package" --loglevel error --cache "$work/npm-cache" \
              --fetch-retries 1 --fetch-timeout 60000 >npm.out 2>npm.err); then
        echo "msvc runtime $version: cannot fetch $package from npm ($(grep -m 1 . "$work/npm.err")); the tests on it will be skipped"
        # Most often the registry is out of reach: the others would only wait as long.
        unreachable=yes
        rm -rf "$work"
        return 1
    fi
    tarball=$(tail -n 1 "$work/npm.out")
    mkdir -p "$work/dlls"
    if ! tar -xzf "$work/$tarball" -C "$work/dlls" --strip-components=2 \
            "${dlls[@]/#/package/win64-bin/}"; then
        echo "msvc runtime $version: $package has no package/win64-bin/ with ${dlls[*]}"
        rm -rf "$work"
        return 1
    fi
    for dll in "${optional_dlls[@]}"; do
        tar -xzf "$work/$tarball" -C "$work/dlls" --strip-components=2 \
            "package/win64-bin/$dll" 2>/dev/null || true
    done
    for dll in "${dlls[@]}" "${optional_dlls[@]}"; do
        [ -f "$work/dlls/$dll" ] || continue
        local found
        found=$(file_version "$work/dlls/$dll") || found="no version resource"
        if [ "$found" != "$version" ]; then
            echo "msvc runtime $version: $package's $dll is $found, not $version; not used"
            rm -rf "$work"
            return 1
        fi
    done
    rm -rf "$folder"
    mkdir -p "$folder"
    cp "$work/dlls/"*.dll "$folder/"
    echo "$mark" >"$folder/verified"
    rm -rf "$work"
    echo "msvc runtime $version: fetched from $package into $folder"
}

if [ ! -x "$checker" ]; then
    echo "msvc runtimes: there is no $checker to read their versions with (cmake --build --preset linux builds it); the tests on them will be skipped"
    exit 1
fi
status=0
unreachable=
while read -r package version _; do
    case $package in '' | '#'*) continue ;; esac
    fetch "$package" "$version" || status=1
done <"$table"
exit $status

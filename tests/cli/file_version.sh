#!/usr/bin/env bash
# mirrel-check --file-version: the four numbers of a DLL's version resource in their order,
# status 1 for a DLL without one, 2 for a file that is no PE image or a usage error.
#   file_version.sh [EMULATOR] MIRREL_CHECK
# shellcheck source=tests/package/release_test_lib.sh
source "$(dirname "$0")/../package/release_test_lib.sh"
check=("$@")
rc=$(command -v llvm-rc-19 || command -v llvm-rc)
link=$(command -v lld-link-19 || command -v lld-link)

# dll OUT [VERSION]: a resource-only DLL, with a version resource when VERSION is given.
dll() {
    if [ -n "${2:-}" ]; then
        printf '1 VERSIONINFO\nFILEVERSION %s\nBEGIN\nEND\n' "${2//./,}" >"$scratch/v.rc"
    else
        printf '1 RCDATA { "not a version" }\n' >"$scratch/v.rc"
    fi
    "$rc" /fo "$scratch/v.res" "$scratch/v.rc" >/dev/null
    "$link" /nologo /dll /noentry /machine:x64 "/out:$1" "$scratch/v.res"
}

# Four different numbers, so that any two read in each other's place show; the line may
# end in CR (the Windows tool under Wine).
dll "$scratch/versioned.dll" 14.29.30133.7
dll "$scratch/bare.dll"
echo "no image" >"$scratch/text.dll"
expect "a version resource" 0 "^14\\.29\\.30133\\.7[[:space:]]*\$" -- "${check[@]}" --file-version "$scratch/versioned.dll"
expect "no version resource" 1 "bare.dll: no version resource" -- "${check[@]}" --file-version "$scratch/bare.dll"
expect "no PE image" 2 "text.dll: not a readable 64-bit PE image" -- "${check[@]}" --file-version "$scratch/text.dll"
expect "no such file" 2 "none.dll: cannot open the file" -- "${check[@]}" --file-version "$scratch/none.dll"
expect "no file" 2 "--file-version takes one file" -- "${check[@]}" --file-version
expect "two files" 2 "--file-version takes one file" \
    -- "${check[@]}" --file-version "$scratch/versioned.dll" "$scratch/bare.dll"
finish

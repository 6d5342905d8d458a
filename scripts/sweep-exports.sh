#!/usr/bin/env bash
# Sweeps functions against Zydis: every instruction of each body decoded by both, every
# prologue the interception library accepts relocated and checked. Functions are the exported
# ones of ELF shared libraries and, for Windows images (PE32+, x64: DLLs and executables),
# every function range of the exception directory (.pdata), which MSVC-compiled code has for
# each function with a frame. Prints the figures; exits 1 on any length mismatch or wrong
# relocation. Not a test: the figures depend on the files swept.
#   bash scripts/sweep-exports.sh [FILE...]   (default: a set of common shared libraries)
# e.g. bash scripts/sweep-exports.sh build/windows-msvc/bin/mods/*.dll \
#          /usr/lib/x86_64-linux-gnu/wine/x86_64-windows/*.dll
set -euo pipefail
caller=$PWD
cd "$(dirname "$0")/.."

cmake --preset linux >/dev/null
cmake --build --preset linux --target intercept_sweep >/dev/null

libraries=() pe=()
for file in "$@"; do
    case "$file" in /*) ;; *) file=$caller/$file ;; esac
    if [ "$(head -c 2 "$file" | LC_ALL=C od -An -c | tr -d ' ')" = MZ ]; then
        pe+=("$file")
    else
        libraries+=("$file")
    fi
done
if [ $# -eq 0 ]; then
    # Read once and whole: a reader that stops early would kill ldconfig with SIGPIPE, which
    # pipefail turns into the script's own death.
    cache=$(LC_ALL=C ldconfig -p)
    for name in libc.so.6 libm.so.6 libstdc++.so.6 libgcc_s.so.1 libatomic.so.1 \
                libcrypto.so.3 libssl.so.3 libglib-2.0.so.0 libz.so.1 libzstd.so.1 \
                liblzma.so.5 libxml2.so.2 libsqlite3.so.0 libgmp.so.10 libZydis.so.4.0 \
                libLLVM-14.so.1; do
        path=$(awk -v n="$name" '!found && $1 == n && /x86-64/ { print $NF; found = 1 }' \
                   <<<"$cache")
        if [ -n "$path" ]; then libraries+=("$path"); fi
    done
fi
if [ ${#libraries[@]} -gt 0 ]; then echo "libraries: ${libraries[*]}"; fi
if [ ${#pe[@]} -gt 0 ]; then echo "PE files: ${#pe[@]}"; fi

# Defined text symbols with a size: "LIBRARY VALUE SIZE NAME", both numbers in hex.
for library in ${libraries[@]+"${libraries[@]}"}; do
    LC_ALL=C nm -D --defined-only -S "$library" |
        awk -v lib="$library" 'NF == 4 && ($3 == "T" || $3 == "W") { print lib, $1, $2, $4 }'
done | build/linux/bin/intercept_sweep ${pe[@]+"${pe[@]}"}

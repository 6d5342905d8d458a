#!/usr/bin/env bash
# Rebuilds the release package from this checkout (check out the release's commit first) in a
# clean copy of its tracked files, and compares it with a release zip or a SHA-256 from a
# release's SHA256SUMS.
#   bash scripts/verify-release.sh MirrelGorvan-1.0.0-win64.zip
#   bash scripts/verify-release.sh 0f81d2d7ad8f7fe0c49704e8942d176fdf58db44482b806112d431f3ed835e49
# Exit status 0: the rebuild is byte for byte the same; 1: it differs; 2: bad argument.
set -euo pipefail
here=$(pwd)
cd "$(dirname "$0")/.."
if [ $# -ne 1 ]; then
    echo "usage: bash scripts/verify-release.sh RELEASE.zip | SHA256" >&2
    exit 2
fi
given=$1
if [[ $given =~ ^[0-9a-fA-F]{64}$ ]]; then
    given=${given,,}
    mode=sha
else
    [ "${given#/}" = "$given" ] && given="$here/$given"
    if [ ! -f "$given" ]; then
        echo "verify-release.sh: $1 is neither a file nor a SHA-256 (64 hex digits)" >&2
        exit 2
    fi
    mode=file
fi

SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
export SOURCE_DATE_EPOCH
tree=$PWD/build/verify/MirrelGorvan
echo "rebuilding $(git rev-parse --short HEAD 2>/dev/null || echo 'this tree') in $tree"
bash scripts/copy-tracked.sh "$tree"
if ! bash "$tree/scripts/package.sh" --no-tests >"$tree.log" 2>&1; then
    echo "the rebuild failed; its output: $tree.log" >&2
    tail -n 25 "$tree.log" >&2
    exit 1
fi
rebuilt=$tree/build/package

if [ $mode = sha ]; then
    if match=$(grep -i "^$given " "$rebuilt/SHA256SUMS"); then
        echo "SAME: the rebuilt ${match#*  } has SHA-256 $given"
        exit 0
    fi
    echo "DIFFERENT: no rebuilt zip has SHA-256 $given; the rebuild's:"
    sed 's/^/  /' "$rebuilt/SHA256SUMS"
    exit 1
fi
name=$(basename "$given")
if [ ! -f "$rebuilt/$name" ]; then
    echo "DIFFERENT: the rebuild makes no $name, only:"
    (cd "$rebuilt" && ls -- *.zip | sed 's/^/  /')
    exit 1
fi
if difference=$(cmp -- "$given" "$rebuilt/$name" 2>&1); then
    echo "SAME: $name is byte for byte the rebuild ($(sha256sum <"$given" | cut -d' ' -f1))"
    exit 0
fi
echo "DIFFERENT: $name and the rebuild: $difference"
echo "  rebuilt: $rebuilt/$name"
exit 1

#!/usr/bin/env bash
# Fails (exit status 1) when clang-format, with the committed .clang-format, would change a
# tracked C or C++ file; third_party/ keeps its own authors' layout.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! git ls-files -z '*.c' '*.cpp' '*.h' ':!third_party' |
    xargs -0 -r clang-format --dry-run --Werror; then
    exit 1
fi

#!/usr/bin/env bash
# Installs what is missing, builds every preset but the benchmark one, and runs every test:
# natively, with ASan + UBSan, and the Windows build under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
for preset in linux asan windows; do
    echo "=== ${preset}: build"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
done
status=0
for preset in linux asan windows; do
    echo "=== ${preset}: test"
    ctest --preset "$preset" || status=1
done
exit $status

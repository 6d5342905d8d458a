#!/usr/bin/env bash
# Installs what is missing, checks the format and which room includes which, builds every
# preset but the benchmark one with warnings as errors, and runs every test: natively, with
# ASan + UBSan, and the Windows build under Wine. The optimised Windows build that play.sh
# ships builds only the games and the module, and runs only the session tests: they hold its
# module lines to the expected files and to the Linux build's.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

echo "=== format"
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
echo "=== rooms"
bash scripts/check-rooms.sh

# Warnings fail the build here, so they cannot pile up unseen.
for preset in linux asan windows windows-release; do
    echo "=== ${preset}: build"
    cmake --preset "$preset" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
    cmake --build --preset "$preset"
done
status=0
for preset in linux asan windows windows-release; do
    echo "=== ${preset}: test"
    ctest --preset "$preset" || status=1
done
exit $status

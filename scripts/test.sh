#!/usr/bin/env bash
# Installs what is missing, checks the format, the shell scripts (shellcheck) and which room
# includes which, builds every preset but the benchmark one with warnings as errors, runs
# every test (natively, with ASan + UBSan, and the shipped MSVC-ABI Windows build under
# Wine), and builds the release package twice to compare the bytes. One line per step; each
# step's whole output is in build/logs/, which a failing step names.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/steps.sh

step "installing packages" bash scripts/install-deps.sh
step "checking the format" bash scripts/check-format.sh
step "checking the shell scripts" bash scripts/check-shell.sh
step "checking the rooms" bash scripts/check-rooms.sh

# Warnings fail the build here, so they cannot pile up unseen. The Windows session tests
# compare with the Linux build, so it comes first.
presets=(linux asan windows-msvc)
for preset in "${presets[@]}"; do
    step "${preset}: configuring" cmake --preset "$preset" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
    step "${preset}: building" cmake --build --preset "$preset"
done
# Microsoft's runtime DLLs for the Windows tests, their versions read by the Linux build's
# mirrel-check. One that cannot be had is skipped by the tests on it, naming it.
step "fetching the msvc runtimes" bash -c 'bash scripts/fetch-msvc-runtimes.sh ||
    echo "some msvc runtimes are missing (above): the tests on them will be skipped"'
status=0
for preset in "${presets[@]}"; do
    if step "${preset}: testing" ctest --preset "$preset"; then
        grep -E '^[0-9]+% tests passed' "$steps_log_dir/${preset}-testing.log" | sed 's/^/    /'
    else
        status=1
    fi
done
# The release package, built twice from copies of the sources in two folders, must come out
# the same byte for byte.
if step "package: two builds, same bytes" bash scripts/check-reproducible.sh; then
    grep -E '^same: build/package/.*\.zip' "$steps_log_dir/package-two-builds-same-bytes.log" |
        sed 's/^/    /'
else
    status=1
fi
# The closing line CI reads: the three presets' counts together, skipped tests apart.
logs=()
for preset in "${presets[@]}"; do logs+=("$steps_log_dir/${preset}-testing.log"); done
bash scripts/test-counts.sh "${logs[@]}"
exit $status

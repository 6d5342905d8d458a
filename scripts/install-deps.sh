#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine (as root), skipping apt
# entirely when everything is already there.
set -euo pipefail

packages=(
    cmake ninja-build g++ clang libclang-rt-14-dev
    googletest libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
    clang-19 lld-19 llvm-19 llvm-19-dev libwine-dev
    wine wine64 binutils libzydis-dev clang-format shellcheck python3 python3-matplotlib fakeroot git time
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -eq 0 ]; then
    echo "all ${#packages[@]} packages are installed"
else
    echo "installing: ${missing[*]}"
    "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi

# npm, for scripts/fetch-msvc-runtimes.sh, which test.sh runs once the Linux build can read
# the runtimes' versions. Debian's npm only where no npm is there: a machine's own Node.js
# (such as NodeSource's) conflicts with it. Offline, the tests on those runtimes are
# skipped, naming what is missing, so a missing npm does not fail the install.
if ! command -v npm >/dev/null; then
    { "${sudo_cmd[@]}" apt-get update -qq && "${sudo_cmd[@]}" apt-get install -y -qq npm; } ||
        echo "npm could not be installed"
fi

#!/usr/bin/env bash
# Makes the release: installs what is missing, builds the Windows DLL and mirrel-check.exe
# (preset windows-msvc, only they and what they link) and packs build/package/:
# MirrelGorvan-<version>-win64.zip (the player's zip), MirrelGorvan-<version>-win64-symbols.zip
# (the PDB), MirrelGorvan-<version>-win64-tools.zip (mirrel-check.exe and its page, for
# modders) and SHA256SUMS.
#   bash scripts/package.sh [--no-tests]
# --no-tests configures the build without the test programs (a build folder for packing
# alone, as the reproducibility check makes). The zip entries carry SOURCE_DATE_EPOCH when
# that is set, and otherwise the time of the sources' commit (scripts/source-time.sh: this
# checkout's last commit, or the commit of an unpacked git archive).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/steps.sh

configure_args=()
for arg in "$@"; do
    case "$arg" in
        --no-tests) configure_args+=(-DBUILD_TESTING=OFF) ;;
        *) echo "package.sh: unknown option $arg" >&2; exit 2 ;;
    esac
done

step "installing packages" bash scripts/install-deps.sh
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
    dated_by="SOURCE_DATE_EPOCH"
    if ! [[ $SOURCE_DATE_EPOCH =~ ^[0-9]+$ ]]; then
        echo "package.sh: SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH is not a number of seconds" >&2
        exit 2
    fi
else
    source_info=$(bash scripts/source-time.sh) || exit 2
    read -r SOURCE_DATE_EPOCH commit how <<<"$source_info"
    dated_by="the time of commit ${commit:0:12} (this $how)"
fi
# CPack reads it from the environment: a shell variable alone would leave the files' own times.
export SOURCE_DATE_EPOCH

build=build/windows-msvc
out=build/package
# A build folder configured before the linker got relative library paths keeps the absolute
# one in its cache, which would put the folder's name into the PDB: start that cache afresh.
if grep -q '^CMAKE_SHARED_LINKER_FLAGS:.*/LIBPATH:/' "$build/CMakeCache.txt" 2>/dev/null; then
    configure_args+=(--fresh)
fi
step "windows-msvc: configuring" cmake --preset windows-msvc "${configure_args[@]}"
step "windows-msvc: building the DLL and the tool" cmake --build --preset windows-msvc \
    --target MirrelGorvan mirrel-check

# Whatever the packager's clock, time zone (the zip's DOS times are local), user (the zip
# records owner ids) and umask, the same bytes.
pack() {
    rm -rf "$out"
    umask 022
    local as_root=()
    if [ "$(id -u)" -ne 0 ]; then
        as_root=(fakeroot)
    fi
    TZ=UTC "${as_root[@]}" cpack --config "$build/CPackConfig.cmake" -B "$out"
    rm -rf "$out/_CPack_Packages"
    (cd "$out" && LC_ALL=C sha256sum -- *.zip >SHA256SUMS)
    # The bytes depend on these tools too: what a rebuild needs to match.
    {
        echo "SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH"
        LC_ALL=C dpkg-query -W -f='${Package} ${Version}\n' cmake clang-19 lld-19 llvm-19 \
            libarchive13 zlib1g nlohmann-json3-dev libwine-dev wine64
    } >"$out/BUILDINFO.txt"
}
step "packing" pack

echo "$out/ (zip entries dated $(LC_ALL=C date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S UTC'), $dated_by):"
(cd "$out" && for file in *.zip; do
    printf '  %-44s %9s bytes\n' "$file" "$(stat -c %s "$file")"
done)
sed 's/^/  /' "$out/SHA256SUMS"

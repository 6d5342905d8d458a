#!/usr/bin/env bash
# The two sprint look-ups in a large program database, against reading all of its publics,
# and what starting the tool costs.
# Generates a game stand-in with FUNCTIONS functions (default 100,000) besides the two
# sprint functions, compiles it with clang-cl and links it with lld-link /DEBUG (the build's
# own tools), then reports wall time and peak memory (GNU time), best of RUNS (default 5):
#   mirrel-check GAME.exe           its exports, then the two names through the database
#   the same with --pdb missing.pdb  the executable's part and the program's start alone
#   mirrel-check.exe under Wine     the same two runs of the Windows tool (with --windows)
#   llvm-pdbutil-19 dump --publics  every public symbol of the same database
# and the start-up: `mirrel-check --help` and a C++ hello-world, each less `/bin/true`, best
# of 15.
# Usage: bench/pdb_lookup.sh [--windows MIRREL_CHECK.exe WINE_RUNNER] MIRREL_CHECK
#                            [FUNCTIONS] [WORK_DIR]
#   WINE_RUNNER: the Windows build's wine-run.sh. A Wine server is kept running meanwhile,
#   so that the Windows figures are the program's start and run, not the server's.
set -euo pipefail
source "$(dirname "$0")/filler_units.sh"
windows_tool='' wine_run=''
if [ "${1:-}" = --windows ]; then
    windows_tool=$(realpath "$2") wine_run=$(realpath "$3")
    shift 3
fi
tool=$(realpath "$1") functions=${2:-100000} work=${3:-$(mktemp -d)}
runs=${RUNS:-5}
files=10
mkdir -p "$work"
cd "$work"
if [ ! -e game.exe ]; then
    echo "generating $functions functions in $files files under $work"
    write_filler_units "$functions" "$files"
    cat >sprint.cpp <<'CPP'
class AFGCharacterPlayer {
  public:
    void SprintPressed();
    void SprintReleased();
};
int sprinting;
void AFGCharacterPlayer::SprintPressed() { sprinting += 1; }
void AFGCharacterPlayer::SprintReleased() { sprinting -= 1; }
extern "C" int entry() { return 0; }
CPP
    for source in unit*.cpp sprint.cpp; do
        clang-cl-19 /nologo /c /Z7 /O1 /GS- "$source" "/Fo${source%.cpp}.obj" &
        # Two at a time: the machine is shared.
        if (($(jobs -r | wc -l) >= 2)); then wait -n; fi
    done
    wait
    lld-link-19 /nologo /debug /opt:noref /nodefaultlib /entry:entry /subsystem:console \
        /out:game.exe /pdb:game.pdb ./*.obj
fi
pdb_bytes=$(stat -c %s game.pdb)
publics=$(llvm-pdbutil-19 dump --publics game.pdb | grep -c S_PUB32)
echo "game.pdb: $pdb_bytes bytes, $publics public symbols"
if [ -n "$wine_run" ]; then
    # The runner's prefix: a server of its own, kept until 30 s after the last program.
    WINEPREFIX=${MIRREL_WINEPREFIX:-$(dirname "$wine_run")/wineprefix} /usr/lib/wine/wineserver -p30 || true
    "$wine_run" "$windows_tool" --help >/dev/null 2>&1 || true
fi
# The best of several runs (the machine is shared): wall time in milliseconds around GNU
# time, whose hundredths of a second are too coarse, and its peak resident memory.
measure() {
    local label=$1 run start end ms kib
    shift
    last_ms='' last_kib=''
    for ((run = 0; run < runs; ++run)); do
        start=$(date +%s%N)
        /usr/bin/time -q -f "%M" -o time.txt "$@" >output.txt 2>&1 || true
        end=$(date +%s%N)
        ms=$(((end - start) / 1000)) kib=$(cat time.txt)
        if [ -z "$last_ms" ] || [ "$ms" -lt "$last_ms" ]; then last_ms=$ms last_kib=$kib; fi
    done
    last_ms=$(awk -v us="$last_ms" 'BEGIN { printf "%.1f", us / 1000 }')
    echo "$label: ${last_ms} ms, peak ${last_kib} KiB (best of $runs)"
}
# Warm the page cache for all, so that all measure reading rather than the disk.
cat game.pdb game.exe >/dev/null
measure "mirrel-check (both look-ups)" "$tool" game.exe
grep -E "SprintPressed|SprintReleased|read .*game.pdb|result:" output.txt | head -5 || true
check_ms=$last_ms
measure "mirrel-check without the database (--pdb names a missing file)" \
    "$tool" --pdb missing.pdb game.exe
base_ms=$last_ms
if [ -n "$wine_run" ]; then
    measure "mirrel-check.exe under Wine (both look-ups)" "$wine_run" "$windows_tool" game.exe
    grep -E "read .*game.pdb|result:" output.txt | tr -d '\r' | head -2 || true
    wine_ms=$last_ms
    measure "mirrel-check.exe under Wine without the database" \
        "$wine_run" "$windows_tool" --pdb missing.pdb game.exe
fi
measure "llvm-pdbutil-19 dump --publics" llvm-pdbutil-19 dump --publics game.pdb
dump_ms=$last_ms
awk -v a="$check_ms" -v b="$dump_ms" -v e="$base_ms" 'BEGIN {
        printf "ratio (dump / check): %.1fx; the look-ups alone (check - check without the database): %.1f ms\n", (a > 0 ? b / a : 0), a - e
    }'
if [ -n "$wine_run" ]; then
    awk -v a="$wine_ms" -v b="$dump_ms" 'BEGIN {
        printf "ratio (dump / Windows check under Wine): %.1fx\n", (a > 0 ? b / a : 0) }'
fi

# Start-up.
cat >hello.cpp <<'CPP'
#include <iostream>
int main() { std::cout << "hello\n"; }
CPP
c++ -O2 -o hello hello.cpp
best_ms() {
    local best='' run start end
    for run in $(seq 15); do
        start=$(date +%s%N)
        "$@" >/dev/null 2>&1 || true
        end=$(date +%s%N)
        if [ -z "$best" ] || [ $((end - start)) -lt "$best" ]; then best=$((end - start)); fi
    done
    echo "$best"
}
true_ns=$(best_ms /bin/true)
help_ns=$(best_ms "$tool" --help)
hello_ns=$(best_ms ./hello)
awk -v t="$true_ns" -v h="$help_ns" -v w="$hello_ns" 'BEGIN {
        printf "start-up, best of 15, less /bin/true (%.2f ms): mirrel-check --help %.2f ms, hello-world %.2f ms (%.1fx)\n", t / 1e6, (h - t) / 1e6, (w - t) / 1e6, (w - t > 0 ? (h - t) / (w - t) : 0)
    }'

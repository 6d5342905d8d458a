#!/usr/bin/env bash
# The two sprint look-ups in a large program database, against reading all of its publics.
# Generates a game stand-in with FUNCTIONS functions (default 100,000) besides the two
# sprint functions, compiles it with clang-cl and links it with lld-link /DEBUG (the build's
# own tools), then reports wall time and peak memory (GNU time) for:
#   mirrel-check GAME.exe           its exports, then the two names through the database
#   llvm-pdbutil-19 dump --publics  every public symbol of the same database
# Usage: bench/pdb_lookup.sh MIRREL_CHECK [FUNCTIONS] [WORK_DIR]
set -euo pipefail
tool=$(realpath "$1") functions=${2:-100000} work=${3:-$(mktemp -d)}
files=10
per_file=$(((functions + files - 1) / files))
mkdir -p "$work"
cd "$work"
if [ ! -e game.exe ]; then
    echo "generating $functions functions in $files files under $work"
    for ((f = 0; f < files; ++f)); do
        {
            echo "namespace unit$f {"
            for ((i = 0; i < per_file; ++i)); do
                echo "struct Actor$i { int value; int Tick(int by); };"
                echo "int Actor$i::Tick(int by) { return value += by * $i; }"
            done
            echo "}"
        } >"unit$f.cpp"
    done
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
# The best of three runs: the machine is shared.
measure() {
    local label=$1 run seconds kib
    shift
    last_seconds='' last_kib=''
    for run in 1 2 3; do
        /usr/bin/time -q -f "%e %M" -o time.txt "$@" >output.txt 2>&1 || true
        read -r seconds kib <time.txt
        if [ -z "$last_seconds" ] || awk -v a="$seconds" -v b="$last_seconds" 'BEGIN { exit !(a < b) }'; then
            last_seconds=$seconds last_kib=$kib
        fi
    done
    echo "$label: ${last_seconds} s, peak ${last_kib} KiB (best of 3)"
}
# Warm the page cache for both, so that both measure reading rather than the disk.
cat game.pdb game.exe >/dev/null
measure "mirrel-check (both look-ups)" "$tool" game.exe
grep -E "SprintPressed|SprintReleased|read .*game.pdb|result:" output.txt | head -5 || true
check_seconds=$last_seconds check_kib=$last_kib
# The same run with no database to read: the executable's part and the program's start.
measure "mirrel-check without the database (--pdb names a missing file)" \
    "$tool" --pdb missing.pdb game.exe
base_seconds=$last_seconds base_kib=$last_kib
measure "llvm-pdbutil-19 dump --publics" llvm-pdbutil-19 dump --publics game.pdb
dump_seconds=$last_seconds dump_kib=$last_kib
awk -v a="$check_seconds" -v b="$dump_seconds" -v c="$check_kib" -v d="$dump_kib" \
    -v e="$base_seconds" -v f="$base_kib" 'BEGIN {
        printf "ratio (dump / check): time %.1fx, peak memory %.1fx\n", (a > 0 ? b / a : 0), (c > 0 ? d / c : 0)
        printf "the look-ups alone (check - check without the database): %.2f s, %d KiB\n", a - e, c - f
    }'

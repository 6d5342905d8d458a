#!/usr/bin/env bash
# The two sprint look-ups in a large program database, against reading all of its publics.
# Generates a game stand-in with FUNCTIONS functions (default 100,000) besides the two
# sprint functions, compiles it with clang-cl and links it with lld-link /DEBUG (the build's
# own tools), then reports wall time and peak memory (GNU time) for:
#   mirrel-check GAME.exe           its exports, then the two names through the database
#   llvm-pdbutil-19 dump --publics  every public symbol of the same database
# Usage: bench/pdb_lookup.sh MIRREL_CHECK [FUNCTIONS] [WORK_DIR]
set -euo pipefail
tool=$1 functions=${2:-100000} work=${3:-$(mktemp -d)}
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
measure() {
    local label=$1
    shift
    /usr/bin/time -f "%e %M" -o time.txt "$@" >output.txt 2>&1 || true
    read -r seconds kib <time.txt
    echo "$label: ${seconds} s, peak ${kib} KiB"
    last_seconds=$seconds last_kib=$kib
}
# Warm the page cache for both, so that both measure reading rather than the disk.
cat game.pdb game.exe >/dev/null
measure "mirrel-check (both look-ups)" "$tool" game.exe
grep -E "SprintPressed|SprintReleased|read .*game.pdb|result:" output.txt | head -5
check_seconds=$last_seconds check_kib=$last_kib
measure "llvm-pdbutil-19 dump --publics" llvm-pdbutil-19 dump --publics game.pdb
dump_seconds=$last_seconds dump_kib=$last_kib
awk -v a="$check_seconds" -v b="$dump_seconds" -v c="$check_kib" -v d="$dump_kib" \
    'BEGIN { printf "ratio (dump / check): time %.1fx, peak memory %.1fx\n", (a > 0 ? b / a : 0), (c > 0 ? d / c : 0) }'

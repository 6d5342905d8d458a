#!/usr/bin/env bash
# The Windows game's sprint names through the project's reader, the symbol service and
# DetourFindFunction (the game's --symbol-routes), with the database in each place the
# service looks and in each altered form: the reader's address is the service's or none,
# and DetourFindFunction gives the reader's, else the service's. Then, with each altered
# database beside the game, the session runs to its end within its time: the sprint
# replaced exactly where both names were found.
# Usage: symbol_routes.sh WINE_RUNNER BIN_DIR PDB_CASES SCRIPT
#   BIN_DIR: the Windows build's programs (the exported game, withheld/ and mods/);
#   PDB_CASES: the Windows pdb_cases.exe that writes the altered databases.
set -u
run=$1 bin=$2 cases=$3 script=$4
game=FactoryGame-Win64-Shipping
exported=$bin/$game.exe withheld=$bin/withheld/$game.exe module=$bin/mods/MirrelGorvan.dll
pdb=$bin/withheld/$game.pdb
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/cwd" "$scratch/game" "$scratch/altered"
cp "$withheld" "$bin/withheld/xinput1_3.dll" "$scratch/game/"
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

# routes EXE: the three lines, each as "ROUTE PRESSED RELEASED", then the resources line.
# The current folder is one without a database.
routes() {
    (cd "$scratch/cwd" && timeout 120 "$run" "$1" --symbol-routes database,service,lookup) 2>&1 |
        tr -d '\r' >"$scratch/routes.txt"
    awk '$1 ~ /^(database|service|lookup):$/ { sub(":", "", $1); print $1, $3, $5 }
         $1 == "resources:" { print }' "$scratch/routes.txt"
}
answer() { grep "^$1 " <<<"$2" | cut -d' ' -f2-; }

# check WHAT EXE EXPECT: EXPECT is "found" (the reader answers with the intact addresses),
# "answers" (with any), "service" (the reader cannot, the service can, with the intact
# addresses), "none" (nobody finds them) or "any". In every case the reader's answer is the
# service's or none.
check() {
    local what=$1 exe=$2 expect=$3 out database service lookup
    out=$(routes "$exe")
    database=$(answer database "$out") service=$(answer service "$out") lookup=$(answer lookup "$out")
    if [ -z "$database" ] || [ -z "$service" ] || [ -z "$lookup" ]; then
        fail "$what: no answer from the game: $(head -3 "$scratch/routes.txt")"
        return
    fi
    echo "$what: database [$database] service [$service] lookup [$lookup]"
    # The module's own session ends with the lookup.
    grep -q "symbol-service modules none (no session)" <<<"$out" ||
        fail "$what: a symbol session stays after the lookup: $(grep resources <<<"$out")"
    if [ "$database" != "none none" ]; then
        [ "$database" = "$service" ] || fail "$what: the reader's [$database] is not the service's [$service]"
        [ "$lookup" = "$database" ] || fail "$what: DetourFindFunction's [$lookup] is not the reader's"
    else
        [ "$lookup" = "$service" ] || fail "$what: DetourFindFunction's [$lookup] is not the service's"
    fi
    case $expect in
        found) [ "$database" = "$intact" ] || fail "$what: the reader gives [$database], not [$intact]" ;;
        answers) [ "$database" != "none none" ] || fail "$what: the reader does not answer" ;;
        service)
            [ "$database" = "none none" ] || fail "$what: the reader answers [$database]"
            [ "$service" = "$intact" ] || fail "$what: the service gives [$service], not [$intact]"
            ;;
        none) [ "$lookup" = "none none" ] || fail "$what: found [$lookup] in another build's database" ;;
    esac
    last_lookup=$lookup
}

# The withheld game with its database in place gives the addresses all others are held to.
intact=$(answer database "$(routes "$withheld")")
case $intact in
    0x*" "0x*) echo "the withheld game's sprint functions: $intact" ;;
    *)
        echo "FAIL: the reader does not find the withheld game's sprint functions: $(cat "$scratch/routes.txt")"
        exit 1
        ;;
esac
check "exported game, exports and its database" "$exported" answers
check "withheld game, database beside it" "$withheld" found

# Where the service looks: the recorded path (a bare name: the current folder), the symbol
# path's plain folders after its server and cache entries, the alternative symbol path.
copy="$scratch/game/$game.exe"
cp "$pdb" "$scratch/cwd/"
check "database in the current folder (the recorded bare name)" "$copy" found
rm "$scratch/cwd/$game.pdb"
mkdir -p "$scratch/symbols" "$scratch/alt"
cp "$pdb" "$scratch/symbols/"
_NT_SYMBOL_PATH="srv*Z:$scratch/nowhere*https://symbols.invalid;cache*Z:$scratch/cache;Z:$scratch/symbols" \
    check "database in a folder of _NT_SYMBOL_PATH" "$copy" found
mv "$scratch/symbols/$game.pdb" "$scratch/alt/"
_NT_ALT_SYMBOL_PATH="Z:$scratch/alt\\" check "database in a folder of _NT_ALT_SYMBOL_PATH" "$copy" found
rm "$scratch/alt/$game.pdb"
check "no database anywhere" "$copy" none

# Another build's database beside the game: passed over by both.
cp "$bin/$game.pdb" "$scratch/game/$game.pdb"
check "stale database (the exported build's)" "$copy" none
# A database of this build that the reader will not take but the service reads: the
# globals index is a nil stream, the procedures are still in their modules.
if ! (cd "$scratch/altered" && timeout 120 "$run" "$cases" "Z:$pdb" "Z:$scratch/altered") \
    >"$scratch/cases.txt" 2>&1; then
    echo "FAIL: pdb_cases: $(cat "$scratch/cases.txt")"
    exit 1
fi
cp "$scratch/altered/nil-globals.pdb" "$scratch/game/$game.pdb"
check "the reader cannot answer (nil globals), the service can" "$copy" service

# Cut short and bytes flipped in the container's header and directory, as the tool's test
# makes them, besides pdb_cases' set.
size=$(stat -c %s "$pdb")
for cut in 0 31 4096 8192 $((size / 2)) $((size - 4096)) $((size - 1)); do
    head -c "$cut" "$pdb" >"$scratch/altered/cut-$cut.pdb"
done
u32() { LC_ALL=C od -An -tu4 -j "$1" -N4 "$pdb" | tr -d ' '; }
block_size=$(u32 32)
block_map=$(($(u32 52) * block_size))
directory=$(($(u32 "$block_map") * block_size))
for at in 0 32 44 52 "$block_map" "$directory"; do
    cp "$pdb" "$scratch/altered/flipped-$at.pdb"
    byte=$(LC_ALL=C od -An -tu1 -j "$at" -N1 "$pdb" | tr -d ' ')
    printf '%b' "$(printf '\\0%03o' $((byte ^ 0x5A)))" |
        dd of="$scratch/altered/flipped-$at.pdb" bs=1 seek="$at" conv=notrunc status=none
done
for altered in "$scratch"/altered/*.pdb; do
    name=$(basename "$altered" .pdb)
    cp "$altered" "$scratch/game/$game.pdb"
    last_lookup=
    check "$name" "$copy" any
    [ -n "$last_lookup" ] || continue
    want=2
    [ "$last_lookup" = "$intact" ] && want=0
    start=$(date +%s%N)
    (cd "$scratch/cwd" && timeout 120 "$run" "$copy" --module "Z:$module" --script "Z:$script" \
        --summary --withhold-sprint-symbols) >"$scratch/out.txt" 2>"$scratch/err.txt"
    status=$?
    ms=$((($(date +%s%N) - start) / 1000000))
    if [ "$status" -ne 0 ]; then
        fail "$name: the session ended with status $status after $ms ms: $(tr -d '\r' <"$scratch/err.txt" | tail -3)"
    elif ! grep -q "Finished MirrelGorvan setup!" "$scratch/out.txt"; then
        fail "$name: set-up did not finish"
    elif ! tr -d '\r' <"$scratch/err.txt" | grep -qF "the game's own sprint bodies ran $want time(s)"; then
        fail "$name: expected the game's own sprint bodies to run $want time(s): $(tr -d '\r' <"$scratch/err.txt" | grep "sprint bodies")"
    else
        echo "  session: $ms ms, the game's own sprint bodies ran $want time(s)"
    fi
done
exit $failed

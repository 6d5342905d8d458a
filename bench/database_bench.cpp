// The sprint names from a large program database through the module's own reader, natively:
// the part of set-up that bench/setup_pdb.sh measures under Wine, without Wine's start.
// MIRREL_BENCH_PDB names the database (bench/setup_pdb.sh leaves one of a million functions
// in its work folder, game/FactoryGame-Win64-Shipping.pdb).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "intercept/database_search.h"
#include "pdb/pdb.h"

namespace {

void BM_SprintNamesThroughTheReader(benchmark::State& state) {
    const char* path = std::getenv("MIRREL_BENCH_PDB");
    if (path == nullptr) {
        state.SkipWithError("MIRREL_BENCH_PDB names no program database");
        return;
    }
    // The image's record is the database's own identity, as for the game that it belongs to.
    const mirrel::pdb::Result identity = mirrel::pdb::lookupProcedures(path, {});
    if (!identity.error.empty()) {
        state.SkipWithError(identity.error.c_str());
        return;
    }
    intercept::DebugRecord record;
    record.guid = identity.guid;
    record.age = identity.age;
    const std::vector<std::string> candidates{path};
    for (auto _ : state) {
        // One name a call, as the module asks them.
        for (const char* name :
             {"AFGCharacterPlayer::SprintPressed", "AFGCharacterPlayer::SprintReleased"}) {
            const auto rva = intercept::rvaFromDatabases(candidates, record, name, 1ull << 32);
            if (!rva) state.SkipWithError("a sprint name is not in the database's procedures");
            benchmark::DoNotOptimize(rva);
        }
    }
}
BENCHMARK(BM_SprintNamesThroughTheReader)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

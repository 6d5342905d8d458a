/*
 * Times the search for an engine object by full name in a table of about a million objects, and
 * the search for two byte patterns in an 80 MiB image. main builds the test engine, installs it
 * and locates its tables once, then prepares a second image that only the pattern benchmark
 * installs. Each benchmark checks what it found, so a wrong result is reported as an error and not
 * as a time.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/engine_testing.h"
#include "engine/object_names.h"
#include "engine/pattern_scan.h"
#include "engine/reflected_calls.h"
#include "reference_lookup.h"
#include "testbed/engine/testbed_engine.h"

namespace {

namespace layout = host::layout;

constexpr std::size_t kFillerObjects = 1000000;
constexpr std::size_t kImageSize = 0x5000000;

// Filled by main before the benchmarks run, because a benchmark function receives nothing but its
// State. main also empties them itself, in a set order, instead of leaving that to static
// destruction.
std::unique_ptr<testbed::TestbedEngine> engine;
std::unique_ptr<testbed::ScratchImage> scanImage;
const std::uint8_t* expectedNameCode = nullptr;
const std::uint8_t* expectedObjectCode = nullptr;

// The wanted function is the table's last entry, so every lookup walks all of it.
const char* const kWanted = mirrel::kIsMovingOnGroundName;

void BM_LookupReference(benchmark::State& state) {
    for (auto _ : state) {
        host::EngineObject* found = mirrel::reference::findEngineObject(kWanted);
        if (found != engine->isMovingOnGroundFunction()) state.SkipWithError("wrong object");
        benchmark::DoNotOptimize(found);
    }
    // Counts the whole table for each iteration, which is right only while the match is the last
    // object.
    state.SetItemsProcessed(state.iterations() * engine->objectCount());
}

void BM_LookupFast(benchmark::State& state) {
    for (auto _ : state) {
        host::EngineObject* found = mirrel::findEngineObject(kWanted);
        if (found != engine->isMovingOnGroundFunction()) state.SkipWithError("wrong object");
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * engine->objectCount());
}

// The least any lookup must do: reach every object and read its own name's text.
void BM_TableWalkFloor(benchmark::State& state) {
    for (auto _ : state) {
        std::size_t letters = 0;
        const auto* table = mirrel::objectTable;
        // The count is read anew at each step, as findEngineObject does, so the floor bears that
        // cost too.
        for (std::int32_t index = 0;
             index < host::readField<std::int32_t>(table, layout::kObjectCount); ++index) {
            const auto* chunks = host::readField<const void*>(table, layout::kObjectChunks);
            // The quotient picks the chunk and the remainder the place inside it; 8 is the size of
            // a chunk pointer.
            const auto* chunk = host::readField<const void*>(
                chunks, static_cast<std::size_t>(index / layout::kObjectsPerChunk) * 8);
            const auto* object = host::readField<const void*>(
                chunk, static_cast<std::size_t>(index % layout::kObjectsPerChunk) *
                           layout::kObjectEntrySize);
            if (object == nullptr) continue;
            // Only null objects are skipped: the name's index, chunk and entry are used unchecked,
            // so every object in the table needs a readable name.
            const auto nameIndex = host::readField<std::int32_t>(object, layout::kNameIndex);
            const auto* nameChunk = host::readField<const void*>(
                mirrel::nameTable,
                static_cast<std::size_t>(nameIndex / layout::kNamesPerChunk) * 8);
            const auto* entry = host::readField<const char*>(
                nameChunk, static_cast<std::size_t>(nameIndex % layout::kNamesPerChunk) * 8);
            // strlen must touch the text up to its end, and handing the sum to DoNotOptimize keeps
            // the compiler from dropping those reads.
            letters += std::strlen(entry + layout::kNameText);
        }
        benchmark::DoNotOptimize(letters);
    }
    state.SetItemsProcessed(state.iterations() * engine->objectCount());
}

void BM_PatternScan(benchmark::State& state) {
    // findPattern asks for the main image on each call, so the scratch image has to be in place
    // before the loop.
    scanImage->installAsMainImage();
    for (auto _ : state) {
        const std::uint8_t* name =
            mirrel::findPattern(mirrel::kNameTableMask, mirrel::kNameTableBytes);
        const std::uint8_t* object =
            mirrel::findPattern(mirrel::kObjectTableMask, mirrel::kObjectTableBytes);
        if (name != expectedNameCode || object != expectedObjectCode) {
            state.SkipWithError("patterns not where they were put");
        }
        benchmark::DoNotOptimize(name);
        benchmark::DoNotOptimize(object);
    }
    // Two scans per iteration, each ending within 0x100 bytes of the image's end: about 2 * 80 =
    // 160 MiB.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(2 * kImageSize));
}

BENCHMARK(BM_LookupReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupFast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableWalkFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PatternScan)->Unit(benchmark::kMillisecond);

// An image as varied as machine code, with both sequences near its end.
void buildScanImage() {
    scanImage = std::make_unique<testbed::ScratchImage>(kImageSize);
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::uint8_t* bytes = scanImage->data();
    for (std::size_t i = 0; i < kImageSize; ++i) {
        // A xorshift generator with a fixed seed, so every run scans the same bytes. The state
        // must not start at zero, which it could never leave.
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        bytes[i] = static_cast<std::uint8_t>(state);
    }
    expectedNameCode = bytes + kImageSize - 0x100;
    expectedObjectCode = bytes + kImageSize - 0x80;
    // Written after the filler, which would otherwise overwrite them. The sequences start at
    // offsets 0x4FFFF00 and 0x4FFFF80.
    testbed::writeNameTableCode(bytes + kImageSize - 0x100, 0x03000000);
    testbed::writeObjectTableCode(bytes + kImageSize - 0x80, 0x04000000);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    testbed::EngineOptions options;
    options.fillerObjects = kFillerObjects;
    engine = std::make_unique<testbed::TestbedEngine>(options);
    engine->installAsMainImage();
    mirrel::locateEngineTables();
    // If the wanted function came earlier, the lookups would stop early and their item rates would
    // be too high.
    if (!mirrel::engineTablesLocated() ||
        engine->objectAt(engine->objectCount() - 1) != engine->isMovingOnGroundFunction()) {
        std::fprintf(stderr, "the benchmark engine is not laid out as expected\n");
        return 1;
    }
    buildScanImage();

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The global table pointers refer to the engine's tables, so they are cleared before the
    // engine is destroyed.
    scanImage.reset();
    mirrel::resetEngineAccessForTesting();
    engine.reset();
    return 0;
}

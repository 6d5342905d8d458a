#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "engine/engine_testing.h"
#include "engine/object_names.h"
#include "engine/pattern_match_internal.h"
#include "engine/pattern_scan.h"
#include "engine/reflected_calls.h"
#include "reference_lookup.h"
#include "testbed/engine/testbed_engine.h"
#include "wine_code.h"

namespace {

namespace layout = host::layout;

constexpr std::size_t kFillerObjects = 1000000;
constexpr std::size_t kImageSize = 0x5000000;

std::unique_ptr<testbed::TestbedEngine> engine;

// An image to scan, where the two sequences were put, and a byte value memchr reads it all
// for: one it never holds, or else its rarest, with the search resumed after each hit.
struct ScanImage {
    std::unique_ptr<testbed::ScratchImage> image;
    std::size_t size = 0;
    const std::uint8_t* nameCode = nullptr;
    const std::uint8_t* objectCode = nullptr;
    std::uint8_t memchrValue = 0;
    std::size_t memchrHits = 0;
};
ScanImage randomImage;
ScanImage codeImage;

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

// Arg 1: one object in eight made a function, as many of a game's are, so that the lookup
// reads those objects' names too.
void BM_LookupFast(benchmark::State& state) {
    std::vector<std::pair<host::EngineObject*, host::EngineObject*>> changed;
    if (state.range(0) == 1) {
        host::EngineObject* function = engine->coreObject("Function");
        for (std::int32_t index = 0; index + 1 < engine->objectCount(); index += 8) {
            host::EngineObject* object = engine->objectAt(index);
            if (object == nullptr) continue;
            changed.emplace_back(
                object, host::readField<host::EngineObject*>(object, layout::kClassObject));
            host::writeField(object, layout::kClassObject, function);
        }
    }
    for (auto _ : state) {
        host::EngineObject* found = mirrel::findEngineObject(kWanted);
        if (found != engine->isMovingOnGroundFunction()) state.SkipWithError("wrong object");
        benchmark::DoNotOptimize(found);
    }
    for (const auto& [object, classObject] : changed) {
        host::writeField(object, layout::kClassObject, classObject);
    }
    state.SetItemsProcessed(state.iterations() * engine->objectCount());
}

// The object of entry `index` of the table, reached as the engine lays it out: the walks
// below read nothing else of the table.
inline const void* objectAt(const void* table, std::int32_t index) {
    const auto* chunks = host::readField<const void*>(table, layout::kObjectChunks);
    const auto* chunk = host::readField<const void*>(
        chunks, static_cast<std::size_t>(index / layout::kObjectsPerChunk) * 8);
    return host::readField<const void*>(
        chunk,
        static_cast<std::size_t>(index % layout::kObjectsPerChunk) * layout::kObjectEntrySize);
}

// The least any lookup must do: reach every object and read its own name's text.
void BM_TableWalkFloor(benchmark::State& state) {
    for (auto _ : state) {
        std::size_t letters = 0;
        const auto* table = mirrel::objectTable;
        for (std::int32_t index = 0;
             index < host::readField<std::int32_t>(table, layout::kObjectCount); ++index) {
            const void* object = objectAt(table, index);
            if (object == nullptr) continue;
            const auto nameIndex = host::readField<std::int32_t>(object, layout::kNameIndex);
            const auto* nameChunk = host::readField<const void*>(
                mirrel::nameTable,
                static_cast<std::size_t>(nameIndex / layout::kNamesPerChunk) * 8);
            const auto* entry = host::readField<const char*>(
                nameChunk, static_cast<std::size_t>(nameIndex % layout::kNamesPerChunk) * 8);
            letters += std::strlen(entry + layout::kNameText);
        }
        benchmark::DoNotOptimize(letters);
    }
    state.SetItemsProcessed(state.iterations() * engine->objectCount());
}

// The floor of any lookup: reach every object and read its class pointer, nothing more.
void BM_ClassPointerWalk(benchmark::State& state) {
    for (auto _ : state) {
        std::uintptr_t classes = 0;
        const auto* table = mirrel::objectTable;
        for (std::int32_t index = 0;
             index < host::readField<std::int32_t>(table, layout::kObjectCount); ++index) {
            const void* object = objectAt(table, index);
            if (object == nullptr) continue;
            classes ^= host::readField<std::uintptr_t>(object, layout::kClassObject);
        }
        benchmark::DoNotOptimize(classes);
    }
    state.SetItemsProcessed(state.iterations() * engine->objectCount());
}

// Both searches of the set-up, each from the image's start, on the path the processor picks
// (0) or on a chosen one (1 byte walk, 2 SSE2, 3 AVX2).
void scanBoth(benchmark::State& state, const ScanImage& scan) {
    const auto path = state.range(0);
    if (path == 3 && !mirrel::pattern::scanPathRuns(mirrel::pattern::ScanPath::kAvx2)) {
        state.SkipWithError("no AVX2 here");
        return;
    }
    scan.image->installAsMainImage();
    const mirrel::ImageRange range{scan.image->data(), scan.size};
    const auto find = [&](std::string_view mask, const std::uint8_t* bytes) {
        if (path == 0) return mirrel::findPattern(mask, bytes);
        return mirrel::pattern::findOn(static_cast<mirrel::pattern::ScanPath>(path - 1), range,
                                       mask, bytes);
    };
    for (auto _ : state) {
        const std::uint8_t* name = find(mirrel::kNameTableMask, mirrel::kNameTableBytes);
        const std::uint8_t* object = find(mirrel::kObjectTableMask, mirrel::kObjectTableBytes);
        if (name != scan.nameCode || object != scan.objectCode) {
            state.SkipWithError("patterns not where they were put");
        }
        benchmark::DoNotOptimize(name);
        benchmark::DoNotOptimize(object);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(2 * scan.size));
}

// memchr over the same bytes, once: the speed of reading them.
void memchrOver(benchmark::State& state, const ScanImage& scan) {
    const std::uint8_t* end = scan.image->data() + scan.size;
    for (auto _ : state) {
        std::size_t hits = 0;
        for (const std::uint8_t* at = scan.image->data();; ++at, ++hits) {
            at = static_cast<const std::uint8_t*>(
                std::memchr(at, scan.memchrValue, static_cast<std::size_t>(end - at)));
            if (at == nullptr) break;
        }
        if (hits != scan.memchrHits) state.SkipWithError("memchr saw other bytes");
        benchmark::DoNotOptimize(hits);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(scan.size));
    state.counters["hits"] = static_cast<double>(scan.memchrHits);
}

void BM_ScanRandom(benchmark::State& state) {
    scanBoth(state, randomImage);
}
void BM_MemchrRandom(benchmark::State& state) {
    memchrOver(state, randomImage);
}
void BM_ScanCode(benchmark::State& state) {
    scanBoth(state, codeImage);
}
void BM_MemchrCode(benchmark::State& state) {
    memchrOver(state, codeImage);
}

BENCHMARK(BM_LookupReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupFast)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableWalkFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClassPointerWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanRandom)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemchrRandom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanCode)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemchrCode)->Unit(benchmark::kMillisecond);

// Both sequences near the end of `size` bytes from `fill`, and memchr's byte chosen.
void finishScanImage(ScanImage& scan) {
    std::uint8_t* bytes = scan.image->data();
    scan.nameCode = bytes + scan.size - 0x100;
    scan.objectCode = bytes + scan.size - 0x80;
    testbed::writeNameTableCode(bytes + scan.size - 0x100, 0x03000000);
    testbed::writeObjectTableCode(bytes + scan.size - 0x80, 0x04000000);

    std::array<std::size_t, 256> counts{};
    for (std::size_t i = 0; i < scan.size; ++i) ++counts[bytes[i]];
    scan.memchrValue =
        static_cast<std::uint8_t>(std::min_element(counts.begin(), counts.end()) - counts.begin());
    scan.memchrHits = counts[scan.memchrValue];
}

// Random bytes that never hold 0xFF, so that memchr for it reads all of them at once.
void buildRandomImage() {
    randomImage.size = kImageSize;
    randomImage.image = std::make_unique<testbed::ScratchImage>(kImageSize);
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::uint8_t* bytes = randomImage.image->data();
    for (std::size_t i = 0; i < kImageSize; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        bytes[i] = static_cast<std::uint8_t>(state % 255);
    }
    finishScanImage(randomImage);
}

// Real code, with the two sequences put 256 and 128 bytes before its end.
bool buildCodeImage() {
    const bench::CodeCorpus corpus = bench::readCodeSections();
    if (corpus.bytes.size() < 0x1000) {
        std::fprintf(stderr, "no code found under %s\n", bench::kWineCodeFolder);
        return false;
    }
    codeImage.size = corpus.bytes.size() + 0x100;
    codeImage.image = std::make_unique<testbed::ScratchImage>(codeImage.size);
    codeImage.image->write(0, corpus.bytes.data(), corpus.bytes.size());
    finishScanImage(codeImage);
    // Where real code holds a sequence already, that place is the answer.
    const mirrel::ImageRange range{codeImage.image->data(), codeImage.size};
    const auto walk = [&](std::string_view mask, const std::uint8_t* bytes) {
        return mirrel::pattern::findOn(mirrel::pattern::ScanPath::kByteWalk, range, mask, bytes);
    };
    codeImage.nameCode = walk(mirrel::kNameTableMask, mirrel::kNameTableBytes);
    codeImage.objectCode = walk(mirrel::kObjectTableMask, mirrel::kObjectTableBytes);
    std::fprintf(stderr,
                 "code: %zu bytes of .text from %zu DLLs; sequences at %zu and %zu; memchr for "
                 "%02X (%zu hits)\n",
                 corpus.bytes.size(), corpus.files,
                 static_cast<std::size_t>(codeImage.nameCode - codeImage.image->data()),
                 static_cast<std::size_t>(codeImage.objectCode - codeImage.image->data()),
                 codeImage.memchrValue, codeImage.memchrHits);
    return true;
}

// A game's heap holds its objects in no order the table follows: every entry but the
// wanted last one is shuffled, so each object read is a miss of its own.
void scatterTable() {
    std::mt19937_64 random(42);
    const std::int32_t last = engine->objectCount() - 1;
    for (std::int32_t index = last - 1; index > 0; --index) {
        const auto other =
            static_cast<std::int32_t>(random() % static_cast<std::uint64_t>(index + 1));
        host::EngineObject* a = engine->objectAt(index);
        engine->setObjectAt(index, engine->objectAt(other));
        engine->setObjectAt(other, a);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    testbed::EngineOptions options;
    options.fillerObjects = kFillerObjects;
    engine = std::make_unique<testbed::TestbedEngine>(options);
    scatterTable();
    engine->installAsMainImage();
    mirrel::locateEngineTables();
    if (!mirrel::engineTablesLocated() ||
        engine->objectAt(engine->objectCount() - 1) != engine->isMovingOnGroundFunction()) {
        std::fprintf(stderr, "the benchmark engine is not laid out as expected\n");
        return 1;
    }
    buildRandomImage();
    if (!buildCodeImage()) return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    randomImage.image.reset();
    codeImage.image.reset();
    mirrel::resetEngineAccessForTesting();
    engine.reset();
    return 0;
}

#include "engine/pattern_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/object_names.h"
#include "engine/reflected_calls.h"
#include "testbed/engine/testbed_engine.h"
#include "tests/support/console_capture.h"
#include "tests/support/engine_fixture.h"

namespace mirrel::test {
namespace {

constexpr std::ptrdiff_t kNotFound = -1;

struct ScanCase {
    const char* what;
    std::vector<std::uint8_t> image;
    std::string mask;
    std::vector<std::uint8_t> pattern;
    std::ptrdiff_t expected;
};

std::vector<ScanCase> scanCases() {
    return {
        {"match at offset 0", {7, 8, 9, 1, 2}, "xxx", {7, 8, 9}, 0},
        {"match ending on the last byte", {1, 2, 3, 7, 8, 9}, "xxx", {7, 8, 9}, 3},
        {"lowest of two matches", {0, 7, 8, 0, 7, 8, 0}, "xx", {7, 8}, 1},
        {"image bytes under ? never matter", {5, 0xEE, 0xDD, 6}, "x??x", {5, 0, 0, 6}, 0},
        {"pattern bytes under ? never matter", {5, 1, 6}, "x?x", {5, 0xAB, 6}, 0},
        {"any non-x mask character is a wildcard", {5, 1, 6}, "x.x", {5, 0xAB, 6}, 0},
        {"partial match then the real one", {7, 7, 8}, "xx", {7, 8}, 1},
        {"pattern cut off by the image's end", {0, 0, 7, 8}, "xxx", {7, 8, 9}, kNotFound},
        {"no match", {1, 2, 3, 4}, "xx", {4, 3}, kNotFound},
        {"pattern as long as the image", {7, 8, 9}, "xxx", {7, 8, 9}, 0},
        {"pattern longer than the image", {7, 8}, "xxx", {7, 8, 9}, kNotFound},
        {"wildcard at the end still needs the byte", {7, 8}, "xx?", {7, 8, 0}, kNotFound},
        {"empty image", {}, "x", {7}, kNotFound},
    };
}

std::ptrdiff_t offsetIn(const std::vector<std::uint8_t>& image, const std::uint8_t* found) {
    return found == nullptr ? kNotFound : found - image.data();
}

TEST(PatternScan, FindsTheFirstMatchInABuffer) {
    for (const auto& c : scanCases()) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.mask.size(), c.pattern.size());
        // An exactly sized heap copy: a read past the end shows under the address sanitizer.
        std::vector<std::uint8_t> image(c.image);
        const ImageRange range{image.data(), image.size()};
        EXPECT_EQ(offsetIn(image, findPatternIn(range, c.mask, c.pattern.data())), c.expected);
    }
}

// The two code sequences as the game's code holds them, written out here apart from the
// module's tables; `operands` marks with '?' the bytes that differ between builds of the game.
struct CodeSequence {
    const char* what;
    std::string_view mask;
    const std::uint8_t* bytes;
    std::vector<std::uint8_t> code;
    std::string_view operands;
};

std::vector<CodeSequence> codeSequences() {
    return {
        {"name table code",
         kNameTableMask,
         kNameTableBytes,
         {0x48, 0x8B, 0x05, 0x40, 0x12, 0x9A, 0x03, 0x48, 0x85, 0xC0, 0x0F, 0x85, 0xB0},
         "xxx???xxxxxxx"},
        {"object table code",
         kObjectTableMask,
         kObjectTableBytes,
         {0x48, 0x8D, 0x0D, 0x80, 0x3C, 0x11, 0x04, 0xE8, 0x10, 0x32, 0x54,
          0x00, 0xE8, 0x76, 0x98, 0xBA, 0x00, 0xE8, 0xDC, 0xFE, 0x21, 0x01},
         "xxx???xx???xx???xx???x"},
    };
}

// Every fixed byte is part of the match, and no other byte is.
TEST(PatternScan, EachFixedByteOfTheTablePatternsMatters) {
    constexpr std::size_t kAt = 16;
    for (const auto& sequence : codeSequences()) {
        SCOPED_TRACE(sequence.what);
        ASSERT_EQ(sequence.code.size(), sequence.operands.size());
        std::vector<std::uint8_t> image(kAt + sequence.code.size() + kAt, 0);
        std::copy(sequence.code.begin(), sequence.code.end(), image.begin() + kAt);
        const auto find = [&](const std::vector<std::uint8_t>& in) {
            return offsetIn(in,
                            findPatternIn({in.data(), in.size()}, sequence.mask, sequence.bytes));
        };
        EXPECT_EQ(find(image), static_cast<std::ptrdiff_t>(kAt));

        for (std::size_t position = 0; position < sequence.code.size(); ++position) {
            SCOPED_TRACE(position);
            std::vector<std::uint8_t> changed(image);
            changed[kAt + position] ^= 0xFF;
            const bool fixed = sequence.operands[position] == 'x';
            EXPECT_EQ(find(changed), fixed ? kNotFound : static_cast<std::ptrdiff_t>(kAt));
        }
    }
}

#if !defined(_WIN32)
TEST(PatternScan, SearchesTheProcessMainImage) {
    for (const auto& c : scanCases()) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> image(c.image);
        if (image.empty()) continue;  // an empty image is no module
        testbed::win32::setMainImage(image.data(), static_cast<std::uint32_t>(image.size()));
        EXPECT_EQ(offsetIn(image, findPattern(c.mask, c.pattern.data())), c.expected);
    }
    testbed::win32::reset();
}

TEST(PatternScan, NoImageFindsNothing) {
    testbed::win32::reset();
    const std::uint8_t bytes[] = {0};
    EXPECT_EQ(findPattern("?", bytes), nullptr);
    std::vector<std::uint8_t> image(16, 0);
    testbed::win32::setMainImage(image.data(), 16);
    testbed::win32::setModuleInformationFails(true);
    EXPECT_EQ(findPattern("?", bytes), nullptr);
    testbed::win32::reset();
}
#endif

// Table location on images laid out by hand. The displacements' top bytes are fixed by the
// patterns, so every image spans some 80 MiB (mapped lazily).
constexpr std::size_t kBigImage = 0x5000000;
constexpr std::int32_t kNameDisplacement = 0x03000040;
constexpr std::int32_t kObjectDisplacement = 0x04000080;

void putPointer(testbed::ScratchImage& image, std::size_t offset, std::uintptr_t value) {
    image.write(offset, reinterpret_cast<const std::uint8_t*>(&value), sizeof(value));
}

struct Placement {
    std::size_t nameCode;
    std::size_t objectCode;
};

// Writes both code sequences, the pointer the name code refers to (counted from the end of
// its instruction), and decoy pointers at the places a wrong base would lead to.
void layOut(testbed::ScratchImage& image, Placement at, std::int32_t nameDisplacement,
            std::int32_t objectDisplacement) {
    testbed::writeNameTableCode(image.data() + at.nameCode, nameDisplacement);
    testbed::writeObjectTableCode(image.data() + at.objectCode, objectDisplacement);
    for (std::size_t wrongBase : {at.nameCode, at.nameCode + 3}) {
        putPointer(image, wrongBase + static_cast<std::size_t>(nameDisplacement),
                   0xBAD0000 + wrongBase);
    }
    // Last, since the decoys overlap it.
    const std::size_t nameTarget = at.nameCode + 7 + static_cast<std::size_t>(nameDisplacement);
    if (nameTarget + 8 <= image.size()) putPointer(image, nameTarget, 0x7777000);
}

TEST(LocateTables, DisplacementCountsFromTheInstructionEnd) {
    struct Case {
        const char* what;
        Placement at;
    };
    const Case cases[] = {
        {"name code first", {0x100, 0x300}},
        {"object code first: each search starts again at the image start", {0x500, 0x40}},
        {"code at offset 0", {0, 0x200}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testbed::ScratchImage image(kBigImage);
        layOut(image, c.at, kNameDisplacement, kObjectDisplacement);
        const std::size_t objectTarget =
            c.at.objectCode + 7 + static_cast<std::size_t>(kObjectDisplacement);
        // Something non-null where the object table is, so a read through it would show.
        putPointer(image, objectTarget, 0xBAD1111);

        const auto tables = findEngineTables({image.data(), image.size()});
        ASSERT_TRUE(tables.has_value());
        // The name table is the value held at the target; the object table the target itself.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(tables->nameTable), 0x7777000u);
        EXPECT_EQ(reinterpret_cast<std::uint8_t*>(tables->objectTable),
                  image.data() + objectTarget);
    }
}

TEST(LocateTables, TheLowerOfTwoMatchesWins) {
    testbed::ScratchImage image(kBigImage);
    layOut(image, {0x100, 0x200}, kNameDisplacement, kObjectDisplacement);
    // Later copies refer elsewhere.
    testbed::writeNameTableCode(image.data() + 0x1000, kNameDisplacement + 0x100);
    putPointer(image, 0x1000 + 7 + kNameDisplacement + 0x100, 0xBAD2222);
    testbed::writeObjectTableCode(image.data() + 0x1100, kObjectDisplacement + 0x100);

    const auto tables = findEngineTables({image.data(), image.size()});
    ASSERT_TRUE(tables.has_value());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(tables->nameTable), 0x7777000u);
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(tables->objectTable),
              image.data() + 0x200 + 7 + kObjectDisplacement);
}

TEST(LocateTables, UnusableImagesGiveNoTables) {
    // Each image only as large as its case needs: a search that fails reads all of it.
    struct Case {
        const char* what;
        std::size_t size;
        void (*prepare)(testbed::ScratchImage&);
    };
    const Case cases[] = {
        {"no name code", 0x10000,
         [](testbed::ScratchImage& image) {
             testbed::writeObjectTableCode(image.data() + 0x200, kObjectDisplacement);
         }},
        {"no object code", 0x3001000,
         [](testbed::ScratchImage& image) {
             testbed::writeNameTableCode(image.data() + 0x100, kNameDisplacement);
             putPointer(image, 0x100 + 7 + kNameDisplacement, 0x7777000);
         }},
        {"name variable still null", kBigImage,
         [](testbed::ScratchImage& image) {
             testbed::writeNameTableCode(image.data() + 0x100, kNameDisplacement);
             testbed::writeObjectTableCode(image.data() + 0x200, kObjectDisplacement);
         }},
        {"name variable past the image's end", kBigImage,
         [](testbed::ScratchImage& image) {
             testbed::writeNameTableCode(image.data() + 0x1100000, 0x03FFFFF0);
             testbed::writeObjectTableCode(image.data() + 0x200, kObjectDisplacement);
         }},
        {"object table past the image's end", kBigImage,
         [](testbed::ScratchImage& image) {
             layOut(image, {0x100, 0x1000000}, kNameDisplacement, 0x04FFFFF0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testbed::ScratchImage image(c.size);
        c.prepare(image);
        EXPECT_FALSE(findEngineTables({image.data(), image.size()}).has_value());
    }
}

// The module reads kObjectTableExtent bytes of the object table structure, so a target with
// fewer bytes before the image's end is unusable; one with exactly that many is fine.
TEST(LocateTables, ObjectTableNeedsItsWholeExtentInTheImage) {
    static_assert(kObjectTableExtent == 40, "the layout's object count ends at byte 40");
    constexpr std::size_t kObjectCode = 0x200;
    for (const std::size_t room : {kObjectTableExtent - 1, kObjectTableExtent}) {
        SCOPED_TRACE(room);
        testbed::ScratchImage image(kBigImage);
        const auto displacement = static_cast<std::int32_t>(kBigImage - room - (kObjectCode + 7));
        layOut(image, {0x100, kObjectCode}, kNameDisplacement, displacement);
        const auto tables = findEngineTables({image.data(), image.size()});
        EXPECT_EQ(tables.has_value(), room == kObjectTableExtent);
        if (tables) {
            EXPECT_EQ(reinterpret_cast<std::uint8_t*>(tables->objectTable),
                      image.data() + kBigImage - room);
        }
    }
}

using LocateEngineTables = EngineTest;

TEST_F(LocateEngineTables, FindsTheTestbedTables) {
    start();
    EXPECT_EQ(nameTable, engine->nameTable());
    EXPECT_EQ(objectTable, engine->objectTable());
    EXPECT_NE(static_cast<void*>(nameTable), engine->nameTableVariable());
    EXPECT_EQ(findPattern(kNameTableMask, kNameTableBytes), engine->nameTableCode());
    EXPECT_EQ(findPattern(kObjectTableMask, kObjectTableBytes), engine->objectTableCode());
}

// Without tables the set-up says so once, and nothing afterwards reads engine memory: the
// wrappers get a pointer to freed memory, which the address sanitizer would report.
void expectInertAfterLocating(ConsoleCapture& log) {
    locateEngineTables();
    EXPECT_FALSE(engineTablesLocated());
    EXPECT_EQ(nameTable, nullptr);
    EXPECT_EQ(objectTable, nullptr);
    EXPECT_EQ(log.count("size feature is inactive"), 1) << log.text();
    EXPECT_EQ(findEngineObject(kSetActorScale3DName), nullptr);

    auto* freed = new std::uint8_t[0x400];
    delete[] freed;
    auto* gone = reinterpret_cast<host::EngineObject*>(freed);
    SetActorScale3D(gone, {2.0f, 2.0f, 2.0f});
    EXPECT_FALSE(IsMovingOnGround(gone));
    EXPECT_EQ(log.count("size feature is inactive"), 1);
    EXPECT_EQ(log.count("calls are skipped"), 0);
}

TEST_F(LocateEngineTables, NoTablesLeaveTheFeatureInert) {
    // No engine: on Windows the executable's code is there but its table variable is null.
    ConsoleCapture log;
#if !defined(_WIN32)
    testbed::ScratchImage image(0x10000);
    image.installAsMainImage();
#endif
    expectInertAfterLocating(log);
}

TEST_F(LocateEngineTables, LaterCallsOnALiveEngineDoNothing) {
    {
        ConsoleCapture log;
        testbed::TestbedEngine live;
        // Not made the main image (Linux) / variable cleared (Windows): the set-up fails.
#if defined(_WIN32)
        const auto saved = host::readField<void*>(live.nameTableVariable(), 0);
        host::writeField<void*>(live.nameTableVariable(), 0, nullptr);
#endif
        locateEngineTables();
        EXPECT_FALSE(engineTablesLocated());
        SetActorScale3D(live.character(), {3.0f, 3.0f, 3.0f});
        EXPECT_FALSE(IsMovingOnGround(live.movementComponent()));
        EXPECT_EQ(live.setActorScaleCalls(), 0);
        EXPECT_EQ(live.isMovingOnGroundCalls(), 0);
        EXPECT_EQ(log.count("size feature is inactive"), 1);
#if defined(_WIN32)
        host::writeField<void*>(live.nameTableVariable(), 0, saved);
#endif
    }
}

#if !defined(_WIN32)
TEST_F(LocateEngineTables, ModuleInformationFailingLeavesTheFeatureInert) {
    ConsoleCapture log;
    testbed::TestbedEngine live;
    live.installAsMainImage();
    testbed::win32::setModuleInformationFails(true);
    expectInertAfterLocating(log);
}

TEST_F(LocateEngineTables, NoMainImageLeavesTheFeatureInert) {
    ConsoleCapture log;
    expectInertAfterLocating(log);
}
#endif

}  // namespace
}  // namespace mirrel::test

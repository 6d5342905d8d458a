// The game-image check on synthetic images: what it finds must be what the module finds,
// and damaged files must end in a message, never a crash or an unbounded allocation.
#include "tools/check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/pattern_scan.h"
#include "format/bytes.h"
#include "pdb/pdb.h"
#include "pe_writer.h"
#include "size/sprint_intercept.h"
#include "temp_folder.h"
#include "tools/pe_image.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace pe_writer;

// The code sequences carry fixed top displacement bytes (3 and 4), so their targets lie
// 48 and 64 MiB on: a zero-filled section reaches them without raw data.
constexpr std::uint32_t kTextRva = 0x1000;
constexpr std::uint32_t kNameCodeAt = 0x10;
constexpr std::uint32_t kObjectCodeAt = 0x40;
constexpr std::int32_t kNameDisplacement = 0x03400000;
constexpr std::int32_t kObjectDisplacement = 0x04400000;
constexpr std::uint32_t kBssSize = 0x04500000;
constexpr std::uint32_t kPressedRva = kTextRva + 0x100;
constexpr std::uint32_t kReleasedRva = kTextRva + 0x180;

void placeCode(std::vector<std::uint8_t>& text, std::size_t at, const std::uint8_t* bytes,
               std::size_t length, std::int32_t displacement) {
    if (text.size() < at + length) text.resize(at + length);
    std::memcpy(text.data() + at, bytes, length);
    put32(text, at + mirrel::kDisplacementOffset, static_cast<std::uint32_t>(displacement));
}
void placeNameCode(std::vector<std::uint8_t>& text, std::size_t at, std::int32_t displacement) {
    placeCode(text, at, mirrel::kNameTableBytes, sizeof(mirrel::kNameTableBytes), displacement);
}
void placeObjectCode(std::vector<std::uint8_t>& text, std::size_t at, std::int32_t displacement) {
    placeCode(text, at, mirrel::kObjectTableBytes, sizeof(mirrel::kObjectTableBytes), displacement);
}

// A function the interception library can patch: sub rsp, 28h; add rsp, 28h; ret.
void placeFunction(std::vector<std::uint8_t>& text, std::size_t at) {
    const std::uint8_t code[] = {0x48, 0x83, 0xEC, 0x28, 0x48, 0x83, 0xC4, 0x28, 0xC3};
    std::copy(std::begin(code), std::end(code), text.begin() + static_cast<std::ptrdiff_t>(at));
}

// What the module needs: both code sequences, their targets in a large .bss, both exports
// at functions it can patch.
Image gameImage() {
    Image image;
    std::vector<std::uint8_t> text(0x200, 0xCC);
    placeNameCode(text, kNameCodeAt, kNameDisplacement);
    placeObjectCode(text, kObjectCodeAt, kObjectDisplacement);
    placeFunction(text, kPressedRva - kTextRva);
    placeFunction(text, kReleasedRva - kTextRva);
    image.add(".text", text);
    image.add(".bss", {}, kBssSize);
    image.exports = {{mirrel::kSprintPressedSymbol, kPressedRva, ""},
                     {mirrel::kSprintReleasedSymbol, kReleasedRva, ""},
                     {"SomethingElse", kTextRva, ""}};
    return image;
}

// Small and without the code sequences: for the reader's cases, where scans cost nothing.
Image plainImage() {
    Image image;
    image.add(".text", std::vector<std::uint8_t>(0x200, 0xC3));
    image.add(".data", std::vector<std::uint8_t>(0x80, 0x11), 0x2000);
    image.exports = {{"Alpha", kTextRva, ""}, {"Beta", kTextRva + 4, ""}};
    return image;
}

// The image as the loader lays it out, whole: for the module's own lookup.
std::vector<std::uint8_t> loadWhole(const mirrel::pe::Image& image) {
    std::vector<std::uint8_t> loaded(image.sizeOfImage);
    image.copy(0, loaded.size(), loaded.data());
    return loaded;
}

mirrel::check::Outcome check(const std::vector<std::uint8_t>& bytes) {
    return mirrel::check::checkBytes(bytes.data(), bytes.size(), "game.exe");
}

TEST(CheckImage, GameImageHasEverythingAndTargetsAsTheModuleComputesThem) {
    const std::vector<std::uint8_t> bytes = gameImage().build();
    const auto outcome = check(bytes);
    ASSERT_TRUE(outcome.report) << outcome.error;
    const auto& report = *outcome.report;
    EXPECT_EQ(outcome.exitCode(), 0);

    ASSERT_EQ(report.patterns.size(), 2u);
    const auto& name = report.patterns[0];
    const auto& object = report.patterns[1];
    EXPECT_EQ(name.matches, 1u);
    EXPECT_EQ(name.lowestRva, kTextRva + kNameCodeAt);
    EXPECT_EQ(name.targetRva, kTextRva + kNameCodeAt + 7 + kNameDisplacement);
    EXPECT_EQ(name.targetSection, ".bss");
    EXPECT_TRUE(name.targetUsable);
    EXPECT_EQ(object.lowestRva, kTextRva + kObjectCodeAt);
    EXPECT_EQ(object.targetRva, kTextRva + kObjectCodeAt + 7 + kObjectDisplacement);
    EXPECT_EQ(object.targetSection, ".bss");

    ASSERT_EQ(report.symbols.size(), 2u);
    ASSERT_TRUE(report.symbols[0].exported);
    EXPECT_EQ(report.symbols[0].exported->rva, kPressedRva);
    ASSERT_TRUE(report.symbols[1].exported);
    EXPECT_EQ(report.symbols[1].exported->rva, kReleasedRva);

    // The module's own lookup on the same layout, once the engine has made its name table.
    const auto read = mirrel::pe::readImage(bytes.data(), bytes.size());
    ASSERT_TRUE(read.value);
    std::vector<std::uint8_t> loaded = loadWhole(*read.value);
    put(loaded, static_cast<std::size_t>(name.targetRva), 0x1234, 8);
    const auto tables = mirrel::findEngineTables({loaded.data(), loaded.size()});
    ASSERT_TRUE(tables);
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(tables->objectTable),
              loaded.data() + object.targetRva);

    const std::string text = mirrel::check::text(outcome);
    EXPECT_THAT(text, HasSubstr("name table pattern: found at RVA 0x1010 (.text), 1 match(es)"));
    EXPECT_THAT(text, HasSubstr("AFGCharacterPlayer::SprintPressed: exported, RVA 0x1100"));
    EXPECT_THAT(text, HasSubstr("result: OK"));
    EXPECT_THAT(text, Not(HasSubstr("warning")));
}

TEST(CheckImage, PatternTwiceWarnsAndTheLowestIsTaken) {
    Image image = gameImage();
    // A second name sequence further on, referring to the same variable.
    std::vector<std::uint8_t>& text = image.sections[0].data;
    placeNameCode(text, 0x80, kNameDisplacement - (0x80 - kNameCodeAt));
    const auto outcome = check(image.build());
    ASSERT_TRUE(outcome.report) << outcome.error;
    const auto& name = outcome.report->patterns[0];
    EXPECT_EQ(name.matches, 2u);
    EXPECT_EQ(name.lowestRva, kTextRva + kNameCodeAt);
    EXPECT_EQ(name.targetRva, kTextRva + kNameCodeAt + 7 + kNameDisplacement);
    EXPECT_EQ(outcome.report->patterns[1].matches, 1u);
    EXPECT_THAT(mirrel::check::text(outcome),
                HasSubstr("matches at 0x1010 (.text) 0x1080 (.text)\n"));
    EXPECT_THAT(mirrel::check::text(outcome),
                HasSubstr("warning: the name table pattern matches 2 times; the module takes "
                          "the lowest"));
    EXPECT_EQ(mirrel::check::json(outcome)["patterns"][0]["matches"], 2);
}

// Targets too close to the image's end for what the module reads there are as good as none.
TEST(CheckImage, TargetOutsideTheImageIsMissing) {
    constexpr std::uint32_t kObjectCode = kTextRva + kObjectCodeAt;
    struct Case {
        const char* what;
        std::int32_t objectDisplacement;
        std::uint32_t bssSize;
        std::size_t pattern;
    };
    const Case cases[] = {
        {"object table past the end", kObjectDisplacement, 0x04000000, 1},
        // The structure's first 16 bytes are the image's last.
        {"object table structure cut by the end", 0x04400FF0 - (kObjectCode + 7), 0x043FF000, 1},
        // One byte short of what the module reads there (kObjectTableExtent).
        {"object table structure one byte short", 0x04400FD9 - (kObjectCode + 7), 0x043FF000, 1},
        {"both past the end", kObjectDisplacement, 0x1000, 0},
    };
    static_assert(0x04401000 - 0x04400FD9 == mirrel::kObjectTableExtent - 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image image = gameImage();
        image.exports.clear();  // so that .bss ends the image
        placeObjectCode(image.sections[0].data, kObjectCodeAt, c.objectDisplacement);
        image.sections[1].virtualSize = c.bssSize;
        const auto outcome = check(image.build());
        ASSERT_TRUE(outcome.report) << outcome.error;
        EXPECT_EQ(outcome.report->patterns[c.pattern].matches, 1u);
        EXPECT_FALSE(outcome.report->patterns[c.pattern].targetUsable);
        EXPECT_FALSE(outcome.report->tablesFound());
        EXPECT_EQ(outcome.exitCode(), 1);
        EXPECT_THAT(mirrel::check::text(outcome), HasSubstr("OUTSIDE the image"));
    }
    // With exactly the extent left, the target is usable.
    Image image = gameImage();
    image.exports.clear();
    placeObjectCode(image.sections[0].data, kObjectCodeAt, 0x04400FD8 - (kObjectCode + 7));
    image.sections[1].virtualSize = 0x043FF000;
    const auto outcome = check(image.build());
    ASSERT_TRUE(outcome.report) << outcome.error;
    EXPECT_TRUE(outcome.report->patterns[1].targetUsable);
}

// The loader maps a section's raw bytes up to its raw size (within the aligned span), not
// only up to its virtual size: code there is found, as the module would find it.
TEST(CheckImage, RawBytesPastTheVirtualSizeAreMapped) {
    Image image = gameImage();
    std::vector<std::uint8_t>& text = image.sections[0].data;
    text.assign(0x200, 0xCC);
    placeNameCode(text, 0x180, kNameDisplacement);
    placeObjectCode(text, 0x1C0, kObjectDisplacement);
    image.sections[0].virtualSize = 0x100;        // the raw size stays 0x200
    const std::vector<std::uint8_t> code = text;  // build() adds sections: `text` moves
    const std::vector<std::uint8_t> bytes = image.build();
    const auto read = mirrel::pe::readImage(bytes.data(), bytes.size());
    ASSERT_TRUE(read.value) << read.error;
    EXPECT_EQ(read.value->sections[0].virtualSize, 0x100u);
    EXPECT_EQ(read.value->sections[0].mappedRawSize, 0x200u);
    const std::vector<std::uint8_t> loaded = loadWhole(*read.value);
    EXPECT_TRUE(std::equal(code.begin(), code.end(), loaded.begin() + kTextRva));

    const auto outcome = check(bytes);
    ASSERT_TRUE(outcome.report) << outcome.error;
    EXPECT_EQ(outcome.report->patterns[0].lowestRva, kTextRva + 0x180);
    EXPECT_EQ(outcome.report->patterns[1].lowestRva, kTextRva + 0x1C0);
    EXPECT_EQ(outcome.report->patterns[0].listed.front().section, ".text");
    // The released function's bytes are the name table's code here, which is no concern
    // of the mapping.
    EXPECT_TRUE(outcome.report->tablesFound());
    EXPECT_TRUE(outcome.report->sprintFunctionsFound());
}

// Past the aligned span the next section begins: a raw size that runs on maps no further.
TEST(CheckImage, RawBytesStopAtTheAlignedSpan) {
    Image image = plainImage();
    std::vector<std::uint8_t> bytes = image.build();
    put32(bytes, sectionHeader(0) + kSecRawSize, 0x1800);  // .text's raw size into .data's
    bytes.resize(bytes.size() + 0x2000, 0xEE);             // and the file long enough for it
    const auto read = mirrel::pe::readImage(bytes.data(), bytes.size());
    ASSERT_TRUE(read.value) << read.error;
    EXPECT_EQ(read.value->sections[0].mappedRawSize, 0x1000u);
    const std::vector<std::uint8_t> loaded = loadWhole(*read.value);
    EXPECT_EQ(loaded[0x2000], 0x11);  // .data's own first byte
}

// A section may have an empty name; "in no section" is another answer.
TEST(CheckImage, EmptySectionNameIsNotNoSection) {
    Image image = gameImage();
    image.sections[0].name = "";
    std::vector<std::uint8_t> bytes = image.build();
    // .bss shrunk in its header: the targets stay in the image but in no section.
    put32(bytes, sectionHeader(1) + kSecVirtualSize, 0x1000);
    const auto outcome = check(bytes);
    ASSERT_TRUE(outcome.report) << outcome.error;
    const auto json = mirrel::check::json(outcome);
    EXPECT_EQ(json["sections"][0]["name"], "");
    for (int pattern : {0, 1}) {
        EXPECT_EQ(json["patterns"][pattern]["listed_matches"][0]["section"], "");
        EXPECT_TRUE(json["patterns"][pattern]["target_section"].is_null());
        EXPECT_EQ(json["patterns"][pattern]["target_in_image"], true);
    }
    const std::string text = mirrel::check::text(outcome);
    EXPECT_THAT(text, HasSubstr("found at RVA 0x1010 (a section with no name)"));
    EXPECT_THAT(text, HasSubstr("inside the image, in no section"));
}

// Where the first debug entry lies in a built file: the last section holds it.
std::size_t debugEntryInFile(const std::vector<std::uint8_t>& bytes) {
    const std::size_t sections = bytes[kFileHeader + 2];
    const std::size_t header = sectionHeader(sections - 1);
    return mirrel::format::View(bytes).u32(header + kSecRawOffset);
}

// The program database is only reported: a damaged debug directory says so and the rest of
// the report stands.
TEST(CheckImage, DamagedDebugDirectoryLeavesTheRestOfTheReport) {
    using Bytes = std::vector<std::uint8_t>;
    struct Case {
        const char* what;
        void (*damage)(Bytes&);
        const char* says;
    };
    const Case cases[] = {
        {"directory out of range",
         [](Bytes& b) { put32(b, kOptional + kOptDebugDirectory + 4, 0xFFFFFF00); },
         "0xffffff00 bytes) lies outside the image"},
        {"CodeView data outside the image",
         [](Bytes& b) { put32(b, debugEntryInFile(b) + 20, 0x7FFFFF00); },
         "debug entry 0's CodeView data (0x7fffff00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image image = gameImage();
        image.codeView = CodeView{"game.pdb", {}, 1, false};
        Bytes bytes = image.build();
        c.damage(bytes);
        const auto outcome = check(bytes);
        ASSERT_TRUE(outcome.report) << outcome.error;
        EXPECT_EQ(outcome.exitCode(), 0);
        EXPECT_FALSE(outcome.report->codeView);
        EXPECT_THAT(outcome.report->debugDamage, HasSubstr(c.says));
        EXPECT_THAT(mirrel::check::text(outcome),
                    HasSubstr("program database: unknown, the debug directory is damaged: "));
        EXPECT_THAT(mirrel::check::text(outcome), HasSubstr("result: OK"));
        const auto json = mirrel::check::json(outcome);
        EXPECT_TRUE(json["program_database"].is_null());
        EXPECT_THAT(json["debug_directory_damage"].get<std::string>(), HasSubstr(c.says));
    }
    EXPECT_TRUE(
        mirrel::check::json(check(gameImage().build()))["debug_directory_damage"].is_null());
}

// However large the image a file declares, only the file's bytes are held: a 1 GiB image
// reads as zeros past them, with its end where the header says.
TEST(CheckImage, DeclaredImageLargerThanTheFile) {
    Image image = plainImage();
    image.add(".bss", {}, 0x3FF00000);
    const std::vector<std::uint8_t> bytes = image.build();
    const auto read = mirrel::pe::readImage(bytes.data(), bytes.size());
    ASSERT_TRUE(read.value) << read.error;
    EXPECT_GT(read.value->sizeOfImage, 0x3FF00000u);
    EXPECT_EQ(read.value->file.size(), bytes.size());
    std::uint8_t tail[4] = {1, 1, 1, 1};
    read.value->copy(read.value->sizeOfImage - 2, sizeof(tail), tail);
    EXPECT_THAT(tail, ::testing::ElementsAre(0, 0, 0, 0));
    EXPECT_EQ(read.value->byteAt(kTextRva), 0xC3);
}

TEST(CheckImage, MissingPatternsAndSymbolsAreNamed) {
    const auto outcome = check(plainImage().build());
    ASSERT_TRUE(outcome.report) << outcome.error;
    EXPECT_EQ(outcome.exitCode(), 1);
    const std::string text = mirrel::check::text(outcome);
    EXPECT_THAT(text, HasSubstr("name table pattern: NOT FOUND"));
    EXPECT_THAT(text, HasSubstr("object table pattern: NOT FOUND"));
    EXPECT_THAT(text, HasSubstr("AFGCharacterPlayer::SprintPressed: NOT EXPORTED"));
    EXPECT_THAT(text, HasSubstr("AFGCharacterPlayer::SprintReleased: NOT EXPORTED"));
    EXPECT_THAT(text, HasSubstr("result: INCOMPLETE"));
    const auto json = mirrel::check::json(outcome);
    EXPECT_EQ(json["patterns"][0]["found"], false);
    EXPECT_EQ(json["symbols"][1]["exported"], false);
    EXPECT_EQ(json["module_would_find_all"], false);
}

TEST(CheckImage, SprintExportsEachMissingOrForwarded) {
    struct Case {
        const char* what;
        std::vector<Export> exports;
        bool pressed;
        bool released;
        const char* says;
    };
    const Case cases[] = {
        {"no export table", {}, false, false, "SprintPressed: NOT EXPORTED"},
        {"pressed only",
         {{mirrel::kSprintPressedSymbol, kPressedRva, ""}},
         true,
         false,
         "SprintReleased: NOT EXPORTED"},
        {"released only",
         {{mirrel::kSprintReleasedSymbol, kReleasedRva, ""}},
         false,
         true,
         "SprintPressed: NOT EXPORTED"},
        // A longer name that begins with the symbol's is another function.
        {"prefix names",
         {{std::string(mirrel::kSprintPressedSymbol) + "X", kPressedRva, ""},
          {std::string(mirrel::kSprintReleasedSymbol).substr(0, 20), kReleasedRva, ""}},
         false,
         false,
         "SprintReleased: NOT EXPORTED"},
        // Forwarded exports live in another file; they are reported, never followed, even
        // when the forwarder names this very file.
        {"forwarded",
         {{mirrel::kSprintPressedSymbol, 0,
           "FactoryGame-Win64-Shipping.AFGCharacterPlayer::SprintPressed"},
          {mirrel::kSprintReleasedSymbol, kReleasedRva, ""}},
         false,
         true,
         "forwarded to 'FactoryGame-Win64-Shipping.AFGCharacterPlayer::SprintPressed'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image image = plainImage();
        image.exports = c.exports;
        const auto outcome = check(image.build());
        ASSERT_TRUE(outcome.report) << outcome.error;
        const auto& symbols = outcome.report->symbols;
        EXPECT_EQ(symbols[0].exported && !symbols[0].exported->forwarder, c.pressed);
        EXPECT_EQ(symbols[1].exported && !symbols[1].exported->forwarder, c.released);
        EXPECT_FALSE(outcome.report->sprintFunctionsFound());
        EXPECT_THAT(mirrel::check::text(outcome), HasSubstr(c.says));
    }
    // With both tables found, a missing symbol alone makes the check fail.
    Image image = gameImage();
    image.exports.resize(1);
    const auto outcome = check(image.build());
    ASSERT_TRUE(outcome.report) << outcome.error;
    EXPECT_TRUE(outcome.report->tablesFound());
    EXPECT_EQ(outcome.exitCode(), 1);
    EXPECT_THAT(mirrel::check::text(outcome),
                HasSubstr("finds both tables but not both sprint functions"));
    EXPECT_EQ(mirrel::check::json(outcome)["sprint_functions_found"], false);
}

TEST(CheckImage, ProgramDatabaseRecordInImageOrOnlyInFile) {
    for (const bool onlyInFile : {false, true}) {
        SCOPED_TRACE(onlyInFile ? "only in the file" : "mapped");
        Image image = plainImage();
        CodeView record{"C:\\build\\FactoryGame-Win64-Shipping.pdb", {}, 7, onlyInFile};
        for (std::uint8_t i = 0; i < 16; ++i) record.guid[i] = static_cast<std::uint8_t>(0x10 + i);
        image.codeView = record;
        const auto outcome = check(image.build());
        ASSERT_TRUE(outcome.report) << outcome.error;
        ASSERT_TRUE(outcome.report->codeView);
        EXPECT_EQ(outcome.report->codeView->pdbPath, record.pdbPath);
        EXPECT_EQ(outcome.report->codeView->guid, "{13121110-1514-1716-1819-1A1B1C1D1E1F}");
        EXPECT_EQ(outcome.report->codeView->age, 7u);
        EXPECT_THAT(mirrel::check::text(outcome), HasSubstr("falls back on the program database"));
        EXPECT_EQ(mirrel::check::json(outcome)["program_database"]["age"], 7);
    }
    const auto none = check(plainImage().build());
    ASSERT_TRUE(none.report);
    EXPECT_FALSE(none.report->codeView);
    EXPECT_THAT(mirrel::check::text(none), HasSubstr("program database: none named"));
}

// Where plainImage() puts its export section: third, after .text and .data.
constexpr std::uint32_t kExportRva = 0x4000;
constexpr std::uint32_t kExportRaw = 0x800;
std::size_t exportFileOffset(std::uint32_t rva) {
    return rva - kExportRva + kExportRaw;
}

// Every damage stops the check with a message naming it, and exit status 2.
TEST(CheckImage, DamagedFilesAreRefusedWithTheReason) {
    using Bytes = std::vector<std::uint8_t>;
    struct Case {
        const char* what;
        void (*damage)(Bytes&, const Image&);
        const char* says;
    };
    const Case cases[] = {
        {"empty", [](Bytes& b, const Image&) { b.clear(); }, "too short for a DOS header"},
        {"truncated in the DOS header", [](Bytes& b, const Image&) { b.resize(0x30); },
         "too short"},
        {"bad MZ", [](Bytes& b, const Image&) { b[1] = 'X'; }, "no MZ signature"},
        {"PE offset past the end", [](Bytes& b, const Image&) { put32(b, 0x3C, 0xFFFFFFF0); },
         "PE header offset 0xfffffff0 lies past the end"},
        {"bad PE signature", [](Bytes& b, const Image&) { b[kPeOffset + 1] = 'X'; },
         "no PE signature"},
        {"truncated after the PE signature",
         [](Bytes& b, const Image&) { b.resize(kFileHeader + 8); }, "past the end of the file"},
        {"32-bit image", [](Bytes& b, const Image&) { put16(b, kOptional + kOptMagic, 0x10B); },
         "32-bit (PE32)"},
        {"unknown magic", [](Bytes& b, const Image&) { put16(b, kOptional + kOptMagic, 0x107); },
         "magic 0x107"},
        {"not x86-64", [](Bytes& b, const Image&) { put16(b, kFileHeader, 0xAA64); },
         "machine 0xaa64 is not x86-64"},
        {"optional header too small",
         [](Bytes& b, const Image&) { put16(b, kFileHeader + 16, 96); },
         "optional header too small"},
        {"section table past the end",
         [](Bytes& b, const Image&) { put16(b, kFileHeader + 2, 0xFFFF); },
         "section table (65535 sections) runs past the end"},
        {"SizeOfImage zero",
         [](Bytes& b, const Image&) { put32(b, kOptional + kOptSizeOfImage, 0); },
         "SizeOfImage is 0"},
        {"huge SizeOfImage",
         [](Bytes& b, const Image&) { put32(b, kOptional + kOptSizeOfImage, 0xFFFFF000); },
         "SizeOfImage 0xfffff000 exceeds the 0x40000000 bytes this tool maps"},
        {"SizeOfHeaders past the file",
         [](Bytes& b, const Image&) { put32(b, kOptional + kOptSizeOfHeaders, 0x7FFFFFFF); },
         "SizeOfHeaders 0x7fffffff exceeds"},
        {"huge virtual size",
         [](Bytes& b, const Image&) { put32(b, sectionHeader(1) + kSecVirtualSize, 0xFFFFFFFF); },
         "section 1 '.data' (0x2000, 0xffffffff bytes) extends past SizeOfImage"},
        {"section raw data outside the file",
         [](Bytes& b, const Image&) { put32(b, sectionHeader(0) + kSecRawOffset, 0xFFFFFF00); },
         "section 0 '.text''s raw data (0xffffff00, 0x200 bytes) lies outside the file"},
        {"section cut by the file's end",
         [](Bytes& b, const Image&) { b.resize(kExportRaw + 0x10); },
         "section 2 '.edata''s raw data"},
        {"overlapping sections",
         [](Bytes& b, const Image&) { put32(b, sectionHeader(1) + kSecVirtualAddress, 0x1100); },
         "sections '.text' and '.data' overlap"},
        {"section over the headers",
         [](Bytes& b, const Image&) { put32(b, sectionHeader(0) + kSecVirtualAddress, 0x200); },
         "overlaps the headers"},
        {"export directory RVA out of range",
         [](Bytes& b, const Image&) { put32(b, kOptional + kOptExportDirectory, 0x7FFFFFF0); },
         "export directory RVA 0x7ffffff0 lies outside the image"},
        {"export name table out of range",
         [](Bytes& b, const Image& i) {
             put32(b, exportFileOffset(i.exportDirectoryRva) + 32, 0xFFFFFFF0);
         },
         "export name table (0xfffffff0, 2 entries) lies outside the image"},
        {"export name RVA out of range",
         [](Bytes& b, const Image& i) {
             put32(b, exportFileOffset(i.namePointersRva) + 4, 0x01000000);
         },
         "export name 1 has RVA 0x1000000, outside the image"},
        {"export ordinal index equal to the function count",
         [](Bytes& b, const Image& i) {
             // Two exports: functions, names and ordinals follow the 40-byte directory.
             put16(b, exportFileOffset(i.exportDirectoryRva + 40 + 8 * 2) + 2, 2);
         },
         "export name 1 has ordinal index 2, past the 2 functions"},
        {"export count past the image",
         [](Bytes& b, const Image& i) {
             put32(b, exportFileOffset(i.exportDirectoryRva) + 20, 0x40000000);
         },
         "export address table"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image image = plainImage();
        Bytes bytes = image.build();
        ASSERT_EQ(image.exportDirectoryRva, kExportRva);
        c.damage(bytes, image);
        const auto outcome = check(bytes);
        EXPECT_FALSE(outcome.report);
        EXPECT_EQ(outcome.exitCode(), 2);
        EXPECT_THAT(outcome.error, HasSubstr(c.says));
        EXPECT_THAT(outcome.error, HasSubstr("game.exe: not a readable 64-bit PE image"));
        EXPECT_EQ(mirrel::check::json(outcome)["error"], outcome.error);
    }
}

// However the file is cut short, the reader says so rather than reading past it: the image
// is refused, or, cut past the debug entry, the program database record is damaged.
TEST(CheckImage, EveryTruncationIsRefused) {
    Image image = plainImage();
    image.codeView = CodeView{"x.pdb", {}, 1, true};
    const std::vector<std::uint8_t> bytes = image.build();
    ASSERT_EQ(check(bytes).exitCode(), 1);
    // Past the debug entry, only the record it points to at the file's end can be cut.
    const std::size_t record = debugEntryInFile(bytes) + 28;
    for (std::size_t size = 0; size < bytes.size(); ++size) {
        SCOPED_TRACE("cut to " + std::to_string(size) + " bytes");
        const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + size);
        const auto outcome = check(cut);
        if (size < record) {
            ASSERT_EQ(outcome.exitCode(), 2);
        } else {
            ASSERT_TRUE(outcome.report);
            EXPECT_THAT(outcome.report->debugDamage, HasSubstr("lies outside the file"));
        }
    }
}

TEST(CheckImage, MapLimitIsTheCallersToChoose) {
    const std::vector<std::uint8_t> bytes = plainImage().build();
    const auto read = mirrel::pe::readImage(bytes.data(), bytes.size(), 0x4000);
    EXPECT_FALSE(read.value);
    EXPECT_THAT(read.error, HasSubstr("exceeds the 0x4000 bytes this tool maps"));
    EXPECT_TRUE(mirrel::pe::readImage(bytes.data(), bytes.size(), 0x5000).value);
}

}  // namespace

namespace {

// Long section names (MinGW's debug sections) live in the COFF string table.
TEST(CheckImage, LongSectionNamesFromTheStringTable) {
    std::vector<std::uint8_t> bytes = plainImage().build();
    const std::size_t strings = bytes.size();
    put32(bytes, strings, 4 + 12);
    putText(bytes, strings + 4, ".debug_info");
    put32(bytes, kFileHeader + 8, strings);
    put32(bytes, kFileHeader + 12, 0);
    std::memcpy(bytes.data() + sectionHeader(0), "/4\0\0\0\0\0\0", 8);
    std::memcpy(bytes.data() + sectionHeader(1), "/9999999", 8);
    const auto read = mirrel::pe::readImage(bytes.data(), bytes.size());
    ASSERT_TRUE(read.value) << read.error;
    EXPECT_EQ(read.value->sections[0].name, ".debug_info");
    EXPECT_EQ(read.value->sections[1].name, "/9999999");  // past the file: left as it is
}

}  // namespace

// An export directory declaring 2^27 functions and names whose tables lie in zeros far past
// the file's bytes: the walk follows the file, so the answer comes at once, not after
// hundreds of millions of entries. A watchdog ends a walk that does not.
TEST(CheckImage, HugeExportTablesInZerosAreWalkedByTheFile) {
    constexpr std::uint32_t kCount = 134217728;
    Image image = plainImage();
    const std::uint32_t zeros = image.add(".bss", {}, 0x30000000);
    std::vector<std::uint8_t> bytes = image.build();
    // The export section comes after the zeros, but its bytes where plainImage puts them.
    const std::size_t directory = kExportRaw;
    put32(bytes, directory + 20, kCount);
    put32(bytes, directory + 24, kCount);
    // All three tables on the same zeros: together they would not fit the largest image.
    put32(bytes, directory + 28, zeros);
    put32(bytes, directory + 32, zeros);
    put32(bytes, directory + 36, zeros);
    std::atomic<bool> done{false};
    // Yields rather than sleeps: the runtime DLLs under test may lack the timed waits.
    std::thread watchdog([&done] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done) {
            if (std::chrono::steady_clock::now() > deadline) {
                std::fprintf(stderr, "the export walk still runs after 60 s\n");
                std::_Exit(1);
            }
            std::this_thread::yield();
        }
    });
    const mirrel::check::Outcome result = check(bytes);
    done = true;
    watchdog.join();
    ASSERT_TRUE(result.report) << result.error;
    ASSERT_TRUE(result.report->symbols.size() == 2);
    EXPECT_FALSE(result.report->symbols[0].exported);
    EXPECT_FALSE(result.report->symbols[1].exported);
    EXPECT_THAT(mirrel::check::text(result), HasSubstr("SprintPressed: NOT EXPORTED"));
}

// Zero entries all name the text at RVA 0 and take ordinal index 0: with no functions at
// all, such an ordinal is as wrong as one written in the file.
TEST(CheckImage, ZeroOrdinalsWithoutFunctionsAreRefused) {
    Image image = plainImage();
    const std::uint32_t zeros = image.add(".bss", {}, 0x100000);
    std::vector<std::uint8_t> bytes = image.build();
    const std::size_t directory = kExportRaw;
    put32(bytes, directory + 20, 0);
    put32(bytes, directory + 24, 1000);
    put32(bytes, directory + 32, zeros);
    put32(bytes, directory + 36, zeros + 0x10000);
    const auto outcome = check(bytes);
    EXPECT_EQ(outcome.exitCode(), 2);
    EXPECT_THAT(outcome.error,
                HasSubstr("export name 0 has ordinal index 0, past the 0 functions"));
}

// The planner judges the sprint functions' first bytes as the library would at set-up: a
// game build whose prologue it refuses is reported with the reason, and exits 1.
TEST(CheckImage, SprintPatchVerdictIsThePlanners) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> code;  // at SprintPressed; SprintReleased is patchable
        bool accepted;
        const char* says;
        std::size_t moved;
    };
    const Case cases[] = {
        {"push, then a RIP-relative add",
         {0x50, 0xF0, 0xFF, 0x05, 0x00, 0x10, 0x00, 0x00, 0xC3},
         true,
         "moves 0x1101: f0 ff 05 00 10 00 00  (RIP-relative, re-pointed)",
         2},
        {"returns at once",
         {0xC3},
         false,
         "REFUSED: the function ends before the five-byte jump fits",
         0},
        {"a loop instruction first",
         {0xE2, 0xFE, 0x90, 0x90, 0x90, 0x90, 0xC3},
         false,
         "REFUSED: an instruction that only runs in its place",
         0},
        {"an instruction the decoder refuses",
         {0x06, 0x90, 0x90, 0x90, 0x90, 0xC3},
         false,
         "REFUSED: an instruction in the first bytes that the planner does not decode",
         0},
        {"a later branch back into the patched bytes",
         {0x48, 0x83, 0xEC, 0x28, 0x90, 0x90, 0x90, 0x90, 0x75, 0xFA, 0x48, 0x83, 0xC4, 0x28, 0xC3},
         false,
         "REFUSED: a branch of the function's body may land inside the bytes",
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image image;
        std::vector<std::uint8_t> text(0x200, 0xCC);
        placeNameCode(text, kNameCodeAt, kNameDisplacement);
        placeObjectCode(text, kObjectCodeAt, kObjectDisplacement);
        std::copy(c.code.begin(), c.code.end(), text.begin() + (kPressedRva - kTextRva));
        const std::uint8_t released[] = {0x48, 0x83, 0xEC, 0x28, 0x48, 0x83, 0xC4, 0x28, 0xC3};
        std::copy(std::begin(released), std::end(released),
                  text.begin() + (kReleasedRva - kTextRva));
        image.add(".text", text);
        image.add(".bss", {}, kBssSize);
        image.exports = {{mirrel::kSprintPressedSymbol, kPressedRva, ""},
                         {mirrel::kSprintReleasedSymbol, kReleasedRva, ""}};
        const auto outcome = check(image.build());
        ASSERT_TRUE(outcome.report) << outcome.error;
        const auto& pressed = outcome.report->symbols[0];
        ASSERT_TRUE(pressed.patch);
        EXPECT_EQ(pressed.patch->accepted, c.accepted);
        EXPECT_EQ(pressed.patch->moved.size(), c.moved);
        ASSERT_TRUE(outcome.report->symbols[1].patch);
        EXPECT_TRUE(outcome.report->symbols[1].patch->accepted);
        const std::string text_ = mirrel::check::text(outcome);
        EXPECT_THAT(text_, HasSubstr(c.says));
        EXPECT_EQ(outcome.exitCode(), c.accepted ? 0 : 1);
        EXPECT_EQ(mirrel::check::json(outcome)["sprint_functions_patchable"], c.accepted);
        if (!c.accepted) {
            EXPECT_THAT(text_, HasSubstr("the interception library refuses to patch"));
        }
    }
}

// Addresses with no byte of the image behind them: refused by name, with nothing copied
// (under UBSan, an empty buffer handed to the copy shows at once).
TEST(CheckImage, PatchAddressesOutsideTheImageAreRefused) {
    const auto read = mirrel::pe::readImage(plainImage().build());
    ASSERT_TRUE(read.value) << read.error;
    const mirrel::pe::Image& image = *read.value;
    for (const std::uint32_t rva : {image.sizeOfImage, image.sizeOfImage + 0x1000u, 0xe7103f54u}) {
        SCOPED_TRACE(rva);
        const mirrel::check::PatchFinding finding = mirrel::check::planPatch(image, rva);
        EXPECT_FALSE(finding.accepted);
        EXPECT_EQ(finding.refusal, "the address lies outside the image");
        EXPECT_TRUE(finding.moved.empty());
    }
    std::vector<std::uint8_t> none;
    image.copy(0x1000, 0, none.data());
}

// The database the CodeView record names, looked for where the symbol service looks: the
// recorded bytes, whole; then beside the executable, past one that cannot be read.
class CheckDatabase : public ::testing::Test {
  protected:
    void SetUp() override {
        const mirrel::pdb::Result seed = mirrel::pdb::lookup(MIRREL_PDB_SEED, {});
        ASSERT_EQ(seed.error, "");
        // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}: three little-endian fields, then bytes.
        std::string hexDigits;
        for (const char c : seed.guid) {
            if (std::isxdigit(static_cast<unsigned char>(c))) hexDigits.push_back(c);
        }
        ASSERT_EQ(hexDigits.size(), 32u);
        std::uint8_t bytes[16];
        for (int i = 0; i < 16; ++i)
            bytes[i] =
                static_cast<std::uint8_t>(std::stoi(hexDigits.substr(2 * i, 2), nullptr, 16));
        const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
        for (int i = 0; i < 16; ++i) codeView_.guid[i] = bytes[order[i]];
        codeView_.age = seed.age;
    }

    // The check of an image whose record names `recorded`, as if it lay in `gameFolder`.
    mirrel::check::Outcome checkNaming(const std::filesystem::path& recorded,
                                       const std::filesystem::path& gameFolder) {
        Image image = plainImage();
        CodeView record = codeView_;
        record.pdbPath = recorded.string();
        image.codeView = record;
        const std::vector<std::uint8_t> bytes = image.build();
        mirrel::check::DatabaseOptions options;
        options.look = true;
        options.executablePath = (gameFolder / "game.exe").string();
        return mirrel::check::checkFile(bytes, "game.exe", mirrel::pe::kMapLimit, options);
    }

    static void place(const std::filesystem::path& path, std::size_t cut = 0) {
        std::filesystem::create_directories(path.parent_path());
        std::filesystem::copy_file(MIRREL_PDB_SEED, path);
        if (cut != 0) std::filesystem::resize_file(path, cut);
    }

    test_support::TempFolder folder_;
    CodeView codeView_{};
};

#ifndef _WIN32
// Windows opens narrow paths in the ANSI code page and at most 260 bytes long: these two are
// the Linux tool's.
TEST_F(CheckDatabase, FoundByTheBytesRecordedWhole) {
    std::filesystem::path deep = folder_.path;
    while (deep.string().size() < 1089 - 210) deep /= std::string(200, 'd');
    const std::string name = std::string(1089 - deep.string().size() - 5, 'n') + ".pdb";
    const struct {
        const char* what;
        std::filesystem::path path;
        std::size_t length;
    } cases[] = {{"a name outside ASCII",
                  folder_.path / "Gr\xc3\xb6\xc3\x9f"
                                 "e.pdb",
                  0},
                 {"a 1,089-byte build path", deep / name, 1089}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.length != 0) {
            ASSERT_EQ(c.path.string().size(), c.length);
        }
        place(c.path);
        const auto outcome = checkNaming(c.path, folder_.path / "elsewhere");
        ASSERT_TRUE(outcome.report) << outcome.error;
        ASSERT_TRUE(outcome.report->database);
        EXPECT_EQ(outcome.report->database->error, "");
        EXPECT_TRUE(outcome.report->database->matches) << mirrel::check::text(outcome);
        ASSERT_FALSE(outcome.report->database->tried.empty());
        EXPECT_TRUE(outcome.report->database->tried[0].exists);
        EXPECT_EQ(outcome.report->database->tried[0].how, "debug directory");
        EXPECT_EQ(outcome.report->database->tried[0].path, mirrel::pe::printable(c.path.string()));
    }
}
#endif

TEST_F(CheckDatabase, ADamagedOneAtTheBuildPathIsPassedOverForTheOneBesideTheGame) {
    const std::filesystem::path recorded = folder_.path / "build" / "game.pdb";
    const std::filesystem::path game = folder_.path / "game";
    place(recorded, 4096);
    place(game / "game.pdb");
    const auto outcome = checkNaming(recorded, game);
    ASSERT_TRUE(outcome.report) << outcome.error;
    const auto& database = *outcome.report->database;
    EXPECT_EQ(database.error, "");
    EXPECT_TRUE(database.matches);
    EXPECT_EQ(database.path, (game / "game.pdb").string());
    ASSERT_EQ(database.tried.size(), 2u);
    EXPECT_THAT(database.tried[0].passedOver, HasSubstr("damaged: "));
    EXPECT_EQ(database.tried[1].passedOver, "");
    EXPECT_THAT(mirrel::check::text(outcome), HasSubstr("game.pdb - passed over, damaged: "));
    EXPECT_EQ(mirrel::check::json(outcome)["program_database_read"]["tried"][0]["passed_over"],
              database.tried[0].passedOver);

    // With nothing readable after it, the damage is the verdict.
    std::filesystem::remove(game / "game.pdb");
    const auto alone = checkNaming(recorded, game);
    ASSERT_TRUE(alone.report) << alone.error;
    EXPECT_THAT(alone.report->database->error, HasSubstr("not a readable program database: "));
    EXPECT_EQ(alone.report->database->tried[0].passedOver, "");
    EXPECT_EQ(alone.exitCode(), 2);
}

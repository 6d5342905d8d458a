// The way from a loaded image to its program database, without the platform: the image's
// CodeView record, where the database is looked for, and which file answers.
#include "intercept/database_search.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "intercept/debug_record.h"
#include "pdb/pdb.h"
#include "tests/support/case_names.h"
#include "tests/support/scratch_directory.h"

namespace {

using mirrel::test::PrintTo;
using Bytes = std::vector<std::uint8_t>;

void put(Bytes& image, std::size_t at, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) image.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

constexpr std::size_t kPe = 0x80;
constexpr std::size_t kOptional = kPe + 24;
constexpr std::size_t kDebugDirectory = kOptional + 112 + 6 * 8;
constexpr std::size_t kEntries = 0x200;
constexpr std::size_t kData = 0x300;
constexpr std::uint8_t kGuid[16] = {0x3B, 0xE4, 0x65, 0x6C, 0x0C, 0x67, 0xD5, 0xB8,
                                    0x4C, 0x4C, 0x44, 0x20, 0x50, 0x44, 0x42, 0x2E};
const char* const kGuidText = "{6C65E43B-670C-B8D5-4C4C-44205044422E}";

// A PE32+ image as loaded: headers, a debug directory of `entries` entries whose last is the
// CodeView one, and its RSDS record with `path` (NUL-terminated unless told).
struct ImageShape {
    std::size_t entries = 1;
    std::string path = "C:\\build\\game.pdb";
    bool terminated = true;
};

Bytes imageOf(const ImageShape& shape) {
    Bytes image(0x400, 0);
    image[0] = 'M';
    image[1] = 'Z';
    put(image, 0x3C, kPe, 4);
    std::memcpy(image.data() + kPe, "PE\0\0", 4);
    put(image, kPe + 4, 0x8664, 2);
    put(image, kPe + 20, 240, 2);  // the optional header's size
    put(image, kOptional, 0x20B, 2);
    put(image, kOptional + 108, 16, 4);
    put(image, kDebugDirectory, kEntries, 4);
    put(image, kDebugDirectory + 4, 28 * shape.entries, 4);
    const std::size_t size = 24 + shape.path.size() + (shape.terminated ? 1 : 0);
    for (std::size_t i = 0; i < shape.entries; ++i) {
        const std::size_t entry = kEntries + 28 * i;
        put(image, entry + 12, i + 1 == shape.entries ? 2 : 13, 4);  // CodeView last; POGO before
        put(image, entry + 16, size, 4);
        put(image, entry + 20, kData, 4);
        put(image, entry + 24, 0x1234, 4);
    }
    std::memcpy(image.data() + kData, "RSDS", 4);
    std::memcpy(image.data() + kData + 4, kGuid, 16);
    put(image, kData + 20, 7, 4);
    std::memcpy(image.data() + kData + 24, shape.path.data(), shape.path.size());
    if (!shape.terminated) {
        // The rest of the image is not zero either, so that an unbounded search runs off it.
        std::memset(image.data() + kData + 24 + shape.path.size(), 'x',
                    image.size() - kData - 24 - shape.path.size());
    }
    return image;
}

TEST(DebugRecord, ReadsTheCodeViewRecordOfTheLoadedImage) {
    ImageShape shape;
    shape.entries = 3;
    const Bytes image = imageOf(shape);
    const auto record = intercept::debugRecordOf(image.data(), image.size());
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->guid, kGuidText);
    EXPECT_EQ(record->age, 7u);
    EXPECT_EQ(record->path, "C:\\build\\game.pdb");
}

struct DamageCase {
    std::string name;
    std::size_t at;  // a field of the image, overwritten with `value`
    std::uint64_t value;
    int bytes;
};

class DebugRecordDamage : public testing::TestWithParam<DamageCase> {};

// Each field that places something, pointed past the image or made wrong: no record, and
// (under the sanitizer) no read outside the image.
TEST_P(DebugRecordDamage, GivesNoRecord) {
    const DamageCase& c = GetParam();
    Bytes image = imageOf({});
    put(image, c.at, c.value, c.bytes);
    auto copy = std::make_unique<std::uint8_t[]>(image.size());
    std::memcpy(copy.get(), image.data(), image.size());
    EXPECT_FALSE(intercept::debugRecordOf(copy.get(), image.size()).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Fields, DebugRecordDamage,
    testing::Values(DamageCase{"no_mz", 0, 'X', 1},
                    DamageCase{"pe_header_past_end", 0x3C, 0x3FE, 4},
                    DamageCase{"no_pe_signature", kPe, 'X', 1},
                    DamageCase{"pe32_not_pe32_plus", kOptional, 0x10B, 2},
                    DamageCase{"optional_header_past_end", kPe + 20, 0xFFFF, 2},
                    DamageCase{"too_few_directories", kOptional + 108, 6, 4},
                    DamageCase{"debug_directory_past_end", kDebugDirectory, 0x3F0, 4},
                    DamageCase{"debug_directory_too_large", kDebugDirectory + 4, 0x1000, 4},
                    DamageCase{"record_past_end", kEntries + 20, 0x3F0, 4},
                    DamageCase{"record_larger_than_image", kEntries + 16, 0x1000, 4},
                    DamageCase{"record_not_mapped", kEntries + 20, 0, 4},
                    DamageCase{"record_too_short", kEntries + 16, 23, 4},
                    DamageCase{"not_rsds", kData, 'N', 1},
                    DamageCase{"not_codeview", kEntries + 12, 13, 4}),
    mirrel::test::caseName);

TEST(DebugRecord, NoRecordWhosePathRunsOnToTheImageEnd) {
    ImageShape shape;
    shape.terminated = false;
    const Bytes image = imageOf(shape);
    auto copy = std::make_unique<std::uint8_t[]>(image.size());
    std::memcpy(copy.get(), image.data(), image.size());
    // The record claims only the path's bytes: no terminator within it.
    EXPECT_FALSE(intercept::debugRecordOf(copy.get(), image.size()).has_value());
}

// Every shorter image: whatever lies past the end is not read (each copy is exactly as
// large as told, so the sanitizer sees a read past it).
TEST(DebugRecord, NeverReadsPastTheImage) {
    const Bytes image = imageOf({});
    const std::size_t needed = kData + 24 + std::strlen("C:\\build\\game.pdb") + 1;
    for (std::size_t size = 0; size < image.size(); ++size) {
        auto copy = std::make_unique<std::uint8_t[]>(size);
        if (size != 0) std::memcpy(copy.get(), image.data(), size);
        const auto record = intercept::debugRecordOf(copy.get(), size);
        EXPECT_EQ(record.has_value(), size >= needed) << size << " bytes";
    }
}

struct CandidatesCase {
    std::string name;
    std::string recorded;
    std::string executable;
    std::string symbolPath;
    std::string altSymbolPath;
    std::vector<std::string> expected;
};

class DatabaseCandidates : public testing::TestWithParam<CandidatesCase> {};

TEST_P(DatabaseCandidates, InTheServicesOrder) {
    const CandidatesCase& c = GetParam();
    EXPECT_EQ(
        intercept::databaseCandidates(c.recorded, c.executable, c.symbolPath, c.altSymbolPath),
        c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DatabaseCandidates,
    testing::Values(
        CandidatesCase{"recorded_then_beside",
                       "D:\\build\\Game.pdb",
                       "C:\\Games\\Bin\\Game.exe",
                       "",
                       "",
                       {"D:\\build\\Game.pdb", "C:\\Games\\Bin\\Game.pdb"}},
        CandidatesCase{"bare_recorded_name",
                       "Game.pdb",
                       "C:\\Games\\Game.exe",
                       "",
                       "",
                       {"Game.pdb", "C:\\Games\\Game.pdb"}},
        CandidatesCase{"recorded_beside_already",
                       "C:\\Games\\Game.pdb",
                       "C:\\Games\\Game.exe",
                       "",
                       "",
                       {"C:\\Games\\Game.pdb"}},
        CandidatesCase{"forward_slashes",
                       "/build/out/Game.pdb",
                       "Z:/games/Game.exe",
                       "",
                       "",
                       {"/build/out/Game.pdb", "Z:/games/Game.pdb"}},
        CandidatesCase{"symbol_paths_plain_folders_in_order",
                       "D:\\b\\Game.pdb",
                       "C:\\G\\Game.exe",
                       "srv*C:\\cache*https://symbols.example;E:\\syms;;cache*C:\\c; F:\\more\\ ",
                       "SRV*x*y;G:\\alt;E:\\syms",
                       {"D:\\b\\Game.pdb", "C:\\G\\Game.pdb", "E:\\syms\\Game.pdb",
                        "F:\\more\\Game.pdb", "G:\\alt\\Game.pdb"}},
        CandidatesCase{"no_recorded_name", "D:\\build\\", "C:\\G\\Game.exe", "E:\\s", "", {}}),
    mirrel::test::caseName);

// The corpus's intact database and two altered copies of it.
std::filesystem::path corpus(const char* file) {
    return std::filesystem::path(MIRREL_PDB_CORPUS) / file;
}

class DatabaseSearch : public testing::Test {
  protected:
    void SetUp() override {
        const mirrel::pdb::Result intact =
            mirrel::pdb::lookupProcedures(corpus("sprint.pdb").string(), {kName});
        ASSERT_TRUE(intact.error.empty()) << intact.error;
        ASSERT_EQ(intact.symbols.size(), 1u);
        ASSERT_TRUE(intact.symbols[0].has_value() && intact.symbols[0]->rva.has_value());
        record_.guid = intact.guid;
        record_.age = intact.age;
        rva_ = *intact.symbols[0]->rva;
    }

    std::optional<std::uint32_t> search(const std::vector<std::string>& candidates,
                                        const std::string& name = kName,
                                        std::uint64_t imageSize = 1 << 30) const {
        return intercept::rvaFromDatabases(candidates, record_, name, imageSize);
    }

    static constexpr const char* kName = "AFGCharacterPlayer::SprintPressed";
    intercept::DebugRecord record_;
    std::uint32_t rva_ = 0;
    mirrel::test::ScratchDirectory scratch_;
};

TEST_F(DatabaseSearch, PassesOverMissingDamagedAndOtherBuildsFiles) {
    const std::string intact = corpus("sprint.pdb").string();
    const std::string damaged = corpus("sprint-nil-dbi.pdb").string();
    const std::string nextAge = corpus("sprint-next-age.pdb").string();
    const std::string missing = (scratch_.path() / "missing.pdb").string();
    const std::string folder = scratch_.path().string();
    EXPECT_EQ(search({intact}), rva_);
    EXPECT_EQ(search({missing, folder, damaged, nextAge, intact}), rva_);
    EXPECT_EQ(search({missing, damaged, nextAge}), std::nullopt);

#if !defined(_WIN32)
    // Opening a FIFO for reading waits for a writer: it is passed over without opening it.
    const std::string fifo = (scratch_.path() / "fifo.pdb").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(search({fifo, intact}), rva_);
#endif

    // The same files for an image of another age: only the next-age copy is of its build,
    // and it holds the same procedure.
    intercept::DebugRecord later = record_;
    ++later.age;
    EXPECT_EQ(intercept::rvaFromDatabases({intact, nextAge}, later, kName, 1 << 30), rva_);
    later.guid[1] = later.guid[1] == '0' ? '1' : '0';
    EXPECT_EQ(intercept::rvaFromDatabases({intact, nextAge}, later, kName, 1 << 30), std::nullopt);
}

// The info stream's age raised alone: the debug information still names this build, but a
// service that judges by the info stream calls the file another build's, so it is left to
// the service.
TEST_F(DatabaseSearch, PassesOverAFileWhoseInfoStreamAgeDiffers) {
    std::ifstream in(corpus("sprint.pdb"), std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The info stream opens with its version, 20000404, then the signature and the age.
    const std::uint8_t version[] = {0x94, 0x2E, 0x31, 0x01};
    const auto at = std::search(bytes.begin(), bytes.end(), std::begin(version), std::end(version));
    ASSERT_NE(at, bytes.end());
    ASSERT_EQ(std::search(at + 1, bytes.end(), std::begin(version), std::end(version)),
              bytes.end());
    ++*(at + 8);
    const std::string path = (scratch_.path() / "next-info-age.pdb").string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));

    const mirrel::pdb::Result altered = mirrel::pdb::lookupProcedures(path, {kName});
    ASSERT_TRUE(altered.error.empty()) << altered.error;
    ASSERT_EQ(altered.age, record_.age);
    ASSERT_EQ(altered.infoAge, record_.age + 1);
    EXPECT_EQ(search({path}), std::nullopt);
    EXPECT_EQ(search({path, corpus("sprint.pdb").string()}), rva_);
}

TEST_F(DatabaseSearch, LeavesToTheServiceWhatTheDatabaseOfThisBuildDoesNotAnswer) {
    const std::string intact = corpus("sprint.pdb").string();
    // Found only among publics: the globals' procedure index is all the reader takes.
    const std::string publicsOnly = corpus("sprint-publics-other-class-first.pdb").string();
    const mirrel::pdb::Result publics = mirrel::pdb::lookup(publicsOnly, {kName});
    ASSERT_TRUE(publics.error.empty()) << publics.error;
    ASSERT_TRUE(publics.symbols.at(0).has_value());
    ASSERT_EQ(publics.symbols[0]->from, "public");
    intercept::DebugRecord itsBuild = record_;
    itsBuild.guid = publics.guid;
    itsBuild.age = publics.age;
    EXPECT_EQ(intercept::rvaFromDatabases({publicsOnly}, itsBuild, kName, 1 << 30), std::nullopt);

    // The first database of this build decides, as for the service: the copy is of the same
    // build, so the intact file after it is not read.
    ASSERT_EQ(publics.guid, record_.guid);
    ASSERT_EQ(publics.age, record_.age);
    EXPECT_EQ(search({publicsOnly, intact}), std::nullopt);

    EXPECT_EQ(search({intact}, "AFGCharacterPlayer::NoSuchMember"), std::nullopt);
    EXPECT_EQ(search({intact}, kName, rva_ + 1), rva_);
    EXPECT_EQ(search({intact}, kName, rva_), std::nullopt);
    EXPECT_EQ(search({}), std::nullopt);
}

}  // namespace

// What the reader must compute exactly as the database's writer does, on every build: the
// bucket a name hashes to and the GUID's text. The expected values are LLVM's
// (llvm::pdb::hashStringV1, and its GUID formatter), which the oracle also compares the
// reader with on real databases where LLVM is at hand.
#include <gtest/gtest.h>

#include "pdb/records.h"

namespace {

struct HashCase {
    const char* name;
    std::uint32_t hash;
};

TEST(PdbRecords, NamesHashAsTheWriterHashesThem) {
    // Every length modulo four, and bytes past 0x7F, which a signed char would spread.
    const HashCase cases[] = {
        {"", 0x20240400},
        {"A", 0x20240441},
        {"Ab", 0x20244649},
        {"Abc", 0x2024460A},
        {"Abcd", 0x646F8A62},
        {"AFGCharacterPlayer::SprintPressed", 0x6D77F853},
        {"AFGCharacterPlayer::SprintReleased", 0x6C678941},
        {"\xC3\xA9t\xC3\xA9", 0xE3682497},
        {"\xFF", 0x202404DF},
        {"\xFF\xFE\xFD", 0x2024DA19},
    };
    for (const HashCase& item : cases)
        EXPECT_EQ(mirrel::pdb::nameHash(item.name), item.hash) << '"' << item.name << '"';
}

TEST(PdbRecords, GuidTextIsTheCodeViewRecordsSpelling) {
    // The first three parts are little-endian numbers, the last two bytes as they lie.
    struct GuidCase {
        std::uint8_t first;
        std::uint8_t step;
        const char* text;
    };
    const GuidCase cases[] = {
        {0x00, 0x01, "{03020100-0504-0706-0809-0A0B0C0D0E0F}"},
        {0x0F, 0x11, "{4231200F-6453-8675-97A8-B9CADBECFD0E}"},
    };
    for (const GuidCase& item : cases) {
        std::uint8_t bytes[sizeof(mirrel::pdb::Guid)];
        for (std::size_t i = 0; i < sizeof(bytes); ++i)
            bytes[i] = static_cast<std::uint8_t>(item.first + i * item.step);
        const auto guid = mirrel::format::View(bytes, sizeof(bytes)).read<mirrel::pdb::Guid>(0);
        EXPECT_EQ(mirrel::format::guidText(guid), item.text);
    }
}

}  // namespace

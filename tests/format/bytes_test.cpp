#include "format/bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace {

using mirrel::format::Cursor;
using mirrel::format::Damage;
using mirrel::format::le16;
using mirrel::format::le32;
using mirrel::format::les32;
using mirrel::format::View;

struct Pair {
    le16 kind;
    le32 value;
};
static_assert(sizeof(Pair) == 6);

const std::vector<std::uint8_t> kBytes = {0x34, 0x12, 0xF8, 0xFF, 0xFF, 0xFF, 'a', 'b', 0, 'c'};

TEST(FormatView, ReadsRecordsLeastSignificantByteFirst) {
    const View view(kBytes);
    const Pair pair = view.read<Pair>(0);
    EXPECT_EQ(pair.kind.get(), 0x1234);
    EXPECT_EQ(pair.value.get(), 0xFFFFFFF8u);
    EXPECT_EQ(view.read<les32>(2).get(), -8);
    EXPECT_EQ(view.u16(1), 0xF812);
    EXPECT_EQ(view.text(6), "ab");
    EXPECT_EQ(view.sub(6, 3).text(0), "ab");
}

// Every read that would end past the bytes throws, for offsets a damaged file may hold,
// however large, and nothing is read beyond the view even where the memory goes on.
TEST(FormatView, NothingIsReadOutsideTheView) {
    const View view(kBytes.data(), 6);
    struct Case {
        std::uint64_t at;
        std::uint64_t count;
    };
    const Case cases[] = {{0, 7},
                          {6, 1},
                          {7, 0},
                          {5, 2},
                          {1, std::numeric_limits<std::uint64_t>::max()},
                          {std::numeric_limits<std::uint64_t>::max(), 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.at << "+" << c.count);
        EXPECT_FALSE(view.holds(c.at, c.count));
        EXPECT_THROW(view.sub(c.at, c.count), Damage);
    }
    EXPECT_TRUE(view.holds(6, 0));
    EXPECT_THROW(view.read<Pair>(1), Damage);
    EXPECT_THROW(view.u32(3), Damage);
    EXPECT_THROW(view.u8(6), Damage);
    EXPECT_NO_THROW(view.from(6));
    EXPECT_THROW(view.from(7), Damage);
    // The text at 6 ends at 8 in the whole buffer but the view ends before it.
    EXPECT_THROW(View(kBytes.data(), 8).text(6), Damage);
    EXPECT_THROW(View(kBytes).text(9), Damage);
}

TEST(FormatView, DamageNamesWhatWasRead) {
    try {
        View(kBytes).read<Pair>(8, "the stream directory");
        FAIL();
    } catch (const Damage& damage) {
        EXPECT_STREQ(damage.what(), "the stream directory lies past the end");
    }
}

TEST(FormatCursor, TakesRecordsInTurnAndStopsAtTheEnd) {
    Cursor cursor{View(kBytes)};
    EXPECT_EQ(cursor.take<Pair>().kind.get(), 0x1234);
    EXPECT_EQ(cursor.at(), 6u);
    EXPECT_EQ(cursor.left(), 4u);
    cursor.skip(3);
    EXPECT_THROW(cursor.take<le16>(), Damage);
    EXPECT_EQ(cursor.at(), 9u);  // a failed take moves nothing
    EXPECT_THROW(cursor.skip(2), Damage);
    cursor.skip(1);
    EXPECT_TRUE(cursor.done());
}

}  // namespace

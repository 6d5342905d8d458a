// The image's runs of file bytes as the readers see them: merged where they follow each
// other in the image and in the file, zero between them.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "tools/pe_image.h"

namespace {

// Headers at 0, a section right after them in the image and in the file, and one whose
// bytes follow in the file but which lies past a gap in the image.
mirrel::pe::Image threeRuns() {
    mirrel::pe::Image image;
    image.file.resize(0x300);
    std::iota(image.file.begin(), image.file.end(), std::uint8_t{1});
    image.sizeOfImage = 0x500;
    image.runs = {{0, 0, 0x100}, {0x100, 0x100, 0x100}, {0x300, 0x200, 0x100}};
    return image;
}

TEST(PeLayout, BytesFromARvaRunOnAsFarAsTheFileFollows) {
    const mirrel::pe::Image image = threeRuns();
    struct Case {
        std::uint64_t rva;
        std::size_t fileOffset;  // where the bytes begin in the file
        std::size_t size;        // 0: none, the image holds zeros there
    };
    const Case cases[] = {
        {0x10, 0x10, 0x1F0},   // the headers and the section after them, as one
        {0x150, 0x150, 0xB0},  // from inside the second run
        {0x1FF, 0x1FF, 1},     // the last byte before the gap
        {0x200, 0, 0},         // the gap
        {0x310, 0x210, 0xF0},  // past the gap: the file is not followed back
        {0x400, 0, 0},         // past the last run, inside SizeOfImage
        {0x600, 0, 0},         // past SizeOfImage
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rva);
        const mirrel::format::View bytes = image.bytesFrom(c.rva);
        EXPECT_EQ(bytes.size(), c.size);
        EXPECT_EQ(image.runAt(c.rva) != nullptr, c.size != 0);
        if (c.size != 0) {
            EXPECT_EQ(bytes.data(), image.file.data() + c.fileOffset);
        }
    }
}

TEST(PeLayout, ARecordAcrossTheEndOfARunReadsZerosBeyondIt) {
    const mirrel::pe::Image image = threeRuns();
    // RVAs 0x1FE and 0x1FF hold the file's bytes 0xFF and 0x00; the two after them lie in
    // the gap. RVA 0x300 holds file offset 0x200 on.
    EXPECT_EQ(image.at<mirrel::format::le32>(0x1FE).get(), 0x000000FFu);
    EXPECT_EQ(image.at<mirrel::format::le16>(0x300).get(), 0x0201u);
}

}  // namespace

// Every path of the matcher against the byte-by-byte walk, on images whose end touches an
// inaccessible page, so that a read past the last byte faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/cpu_features.h"
#include "engine/pattern_anchors.h"
#include "engine/pattern_match_internal.h"
#include "engine/pattern_scan.h"
#include "testbed/engine/engine_image.h"

#if !defined(_WIN32)
#include <fstream>
#endif

namespace mirrel::test {
namespace {

using pattern::ScanPath;

constexpr std::ptrdiff_t kNotFound = -1;

struct Pattern {
    std::string mask;
    std::vector<std::uint8_t> bytes;
};

// An image with its bytes at the very end of the accessible memory.
class Image {
  public:
    explicit Image(const std::vector<std::uint8_t>& bytes) : memory_(bytes.size()) {
        if (!bytes.empty()) std::memcpy(memory_.data(), bytes.data(), bytes.size());
    }
    ImageRange range() const { return {memory_.data(), memory_.size()}; }
    std::ptrdiff_t offsetOf(const std::uint8_t* found) const {
        return found == nullptr ? kNotFound : found - memory_.data();
    }

  private:
    testbed::GuardedBytes memory_;
};

std::ptrdiff_t find(ScanPath path, const Image& image, const Pattern& p) {
    return image.offsetOf(pattern::findOn(path, image.range(), p.mask, p.bytes.data()));
}

std::ptrdiff_t walk(const Image& image, const Pattern& p) {
    return find(ScanPath::kByteWalk, image, p);
}

void plant(std::vector<std::uint8_t>& image, std::size_t at, const Pattern& p) {
    for (std::size_t i = 0; i < p.mask.size(); ++i) {
        if (p.mask[i] == 'x') image[at + i] = p.bytes[i];
    }
}

// A pattern of `length` bytes, the first and last fixed, with wildcards between, whose fixed
// bytes never occur in images filled with `kFiller`.
constexpr std::uint8_t kFiller = 0xCC;
Pattern shapedPattern(std::size_t length, std::uint32_t seed) {
    std::mt19937 random(seed);
    Pattern p;
    for (std::size_t i = 0; i < length; ++i) {
        const bool fixed = i == 0 || i + 1 == length || random() % 3 != 0;
        p.mask += fixed ? 'x' : '?';
        p.bytes.push_back(static_cast<std::uint8_t>(random() % 0xCB));
    }
    return p;
}

std::vector<std::uint8_t> randomBytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

// Bytes drawn as often as machine code holds them, runs of filler and REX-prefixed moves
// included, so that the anchors' candidates are as many as in real code.
std::vector<std::uint8_t> codeLikeBytes(std::size_t size, std::uint32_t seed) {
    std::vector<double> weights(256);
    for (int value = 0; value < 256; ++value) {
        weights[static_cast<std::size_t>(value)] =
            codeByteFrequency(static_cast<std::uint8_t>(value));
    }
    std::mt19937 random(seed);
    std::discrete_distribution<int> byteValue(weights.begin(), weights.end());
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(byteValue(random));
    return bytes;
}

std::string pathName(const ::testing::TestParamInfo<ScanPath>& info) {
    switch (info.param) {
        case ScanPath::kByteWalk:
            return "ByteWalk";
        case ScanPath::kSse2:
            return "Sse2";
        case ScanPath::kAvx2:
            return "Avx2";
    }
    return "Unknown";
}

class EveryScanPath : public ::testing::TestWithParam<ScanPath> {
  protected:
    void SetUp() override {
        if (!pattern::scanPathRuns(GetParam())) GTEST_SKIP() << "this processor lacks the path";
    }
};

// Lengths around the vector widths and their double; images from shorter than a pattern
// to a few blocks, the match first at offset 0, then ending on the image's last byte.
TEST_P(EveryScanPath, FindsMatchesAtBothEndsOfEverySize) {
    for (const std::size_t length : {1, 2, 13, 15, 16, 17, 22, 31, 32, 33, 63, 64, 65}) {
        const Pattern p = shapedPattern(length, static_cast<std::uint32_t>(length));
        for (std::size_t size = 0; size <= 200; ++size) {
            SCOPED_TRACE(testing::Message() << "length " << length << ", image " << size);
            std::vector<std::uint8_t> bytes(size, kFiller);
            const Image empty(bytes);
            EXPECT_EQ(find(GetParam(), empty, p), kNotFound);
            if (size < length) continue;
            for (const std::size_t at : {std::size_t{0}, size - length}) {
                std::vector<std::uint8_t> planted(bytes);
                plant(planted, at, p);
                const Image image(planted);
                EXPECT_EQ(find(GetParam(), image, p), static_cast<std::ptrdiff_t>(at));
            }
        }
    }
}

TEST_P(EveryScanPath, TwoMatchesGiveTheLower) {
    const Pattern p{"xx?x", {0x41, 0x42, 0x00, 0x43}};
    for (const std::size_t first : {0, 5, 30, 31, 62, 63, 64, 100}) {
        for (const std::size_t gap : {1, 3, 4, 17, 33, 64}) {
            SCOPED_TRACE(testing::Message() << first << " and " << first + gap);
            std::vector<std::uint8_t> bytes(300, kFiller);
            plant(bytes, first + gap, p);
            plant(bytes, first, p);
            const Image image(bytes);
            EXPECT_EQ(find(GetParam(), image, p), static_cast<std::ptrdiff_t>(first));
        }
    }
}

// Whatever the bytes under "?" are, in the image or the pattern, the result is the same;
// the pattern's own byte there is the rarest in code, so an anchor put on it would miss.
TEST_P(EveryScanPath, WildcardBytesOfEveryValueNeverMatter) {
    std::uint8_t rarest = 0;
    for (int value = 0; value < 256; ++value) {
        if (codeByteFrequency(static_cast<std::uint8_t>(value)) < codeByteFrequency(rarest)) {
            rarest = static_cast<std::uint8_t>(value);
        }
    }
    for (int value = 0; value < 256; ++value) {
        SCOPED_TRACE(value);
        const auto v = static_cast<std::uint8_t>(value);
        Pattern p{"x??x", {0x48, rarest, static_cast<std::uint8_t>(~v), 0x48}};
        std::vector<std::uint8_t> bytes(100, kFiller);
        bytes[70] = 0x48;
        bytes[71] = static_cast<std::uint8_t>(rarest ^ 1);
        bytes[72] = v;
        bytes[73] = 0x48;
        const Image image(bytes);
        EXPECT_EQ(find(GetParam(), image, p), 70);
        p.bytes[2] = v;
        EXPECT_EQ(find(GetParam(), image, p), 70);
    }
}

TEST_P(EveryScanPath, OneFixedByteOrNone) {
    struct Case {
        const char* what;
        Pattern pattern;
        std::ptrdiff_t expected;
    };
    const Case cases[] = {
        {"one fixed byte first",
         {"x" + std::string(40, '?'),
          [] {
              std::vector<std::uint8_t> b(41, 0);
              b[0] = 0x5A;
              return b;
          }()},
         90},
        {"one fixed byte last",
         {std::string(40, '?') + "x",
          [] {
              std::vector<std::uint8_t> b(41, 0);
              b[40] = 0x5A;
              return b;
          }()},
         50},
        {"one fixed byte where the image cannot hold the rest",
         {"x" + std::string(150, '?'),
          [] {
              std::vector<std::uint8_t> b(151, 0);
              b[0] = 0x5A;
              return b;
          }()},
         kNotFound},
        {"no fixed byte", {std::string(33, '?'), std::vector<std::uint8_t>(33, 0x5A)}, 0},
        {"empty pattern", {"", {}}, 0},
    };
    std::vector<std::uint8_t> bytes(200, kFiller);
    bytes[90] = 0x5A;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Image image(bytes);
        EXPECT_EQ(find(GetParam(), image, c.pattern), c.expected);
    }
}

// The table patterns, and random ones cut from the image, on random and code-like images:
// the real match planted once, near misses (one fixed byte off) before it.
TEST_P(EveryScanPath, AgreesWithTheByteWalkOnRandomAndCodeLikeImages) {
    constexpr std::size_t kSize = 1 << 16;
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        const bool codeLike = seed % 2 == 0;
        const std::vector<std::uint8_t> background =
            codeLike ? codeLikeBytes(kSize, seed) : randomBytes(kSize, seed);
        std::mt19937 random(seed * 7919);

        std::vector<Pattern> patterns = {
            {std::string(kNameTableMask), {std::begin(kNameTableBytes), std::end(kNameTableBytes)}},
            {std::string(kObjectTableMask),
             {std::begin(kObjectTableBytes), std::end(kObjectTableBytes)}},
        };
        for (int i = 0; i < 6; ++i) {
            const std::size_t length = 2 + random() % 40;
            const std::size_t from = random() % (kSize - length);
            Pattern p;
            for (std::size_t k = 0; k < length; ++k) {
                p.mask += random() % 4 == 0 ? '?' : 'x';
                p.bytes.push_back(background[from + k]);
            }
            patterns.push_back(p);
        }

        for (std::size_t index = 0; index < patterns.size(); ++index) {
            SCOPED_TRACE(testing::Message() << (codeLike ? "code-like" : "random") << " seed "
                                            << seed << ", pattern " << index);
            const Pattern& p = patterns[index];
            std::vector<std::uint8_t> bytes(background);
            const std::size_t at = kSize / 2 + random() % (kSize / 2 - p.mask.size());
            for (int miss = 0; miss < 200; ++miss) {
                const std::size_t near = random() % (at - p.mask.size());
                plant(bytes, near, p);
                std::size_t off = random() % p.mask.size();
                while (p.mask[off] != 'x') off = (off + 1) % p.mask.size();
                bytes[near + off] ^= static_cast<std::uint8_t>(1 + random() % 255);
            }
            const Image misses(bytes);
            EXPECT_EQ(find(GetParam(), misses, p), walk(misses, p));

            plant(bytes, at, p);
            const Image image(bytes);
            const std::ptrdiff_t expected = walk(image, p);
            EXPECT_LE(expected, static_cast<std::ptrdiff_t>(at));
            EXPECT_NE(expected, kNotFound);
            EXPECT_EQ(find(GetParam(), image, p), expected);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, EveryScanPath,
                         ::testing::Values(ScanPath::kByteWalk, ScanPath::kSse2, ScanPath::kAvx2),
                         pathName);

TEST(PatternAnchors, AreTheRarestFixedBytesInCode) {
    struct Case {
        const char* what;
        std::string mask;
        std::vector<std::uint8_t> bytes;
        std::size_t count;
        std::size_t first;
        std::size_t second;
    };
    const Case cases[] = {
        // 48 (REX.W) and 00 are the commonest bytes of code; B0 and 03 are rare ones.
        {"name table pattern",
         std::string(kNameTableMask),
         {std::begin(kNameTableBytes), std::end(kNameTableBytes)},
         2,
         12,
         6},
        {"the rarest byte under a wildcard is passed over",
         "xxx???xxxxxx?",
         {std::begin(kNameTableBytes), std::end(kNameTableBytes)},
         2,
         6,
         9},
        {"one fixed byte", "??x", {0xB0, 0xB0, 0x48}, 1, 2, 2},
        {"none", "???", {1, 2, 3}, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const PatternAnchors anchors = chooseAnchors(c.mask, c.bytes.data());
        EXPECT_EQ(anchors.count, c.count);
        if (anchors.count == 0) continue;
        EXPECT_EQ(anchors.position[0], c.first);
        EXPECT_EQ(anchors.position[1], c.second);
        EXPECT_EQ(anchors.value[0], c.bytes[c.first]);
        EXPECT_EQ(anchors.value[1], c.bytes[c.second]);
    }
}

#if !defined(_WIN32)
// The processor's own word on it, as the kernel reports it.
TEST(CpuFeatures, Avx2AsTheKernelReportsIt) {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    bool listed = false;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("flags", 0) != 0) continue;
        listed = (line + " ").find(" avx2 ") != std::string::npos;
        break;
    }
    EXPECT_EQ(cpuHasAvx2(), listed);
}
#endif

}  // namespace
}  // namespace mirrel::test

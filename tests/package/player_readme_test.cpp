// The player's README tells the keys, their factors and the limits: they must be the
// module's own, read from its headers, never a copy of the numbers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "size/size_control.h"
#include "size/size_state.h"

namespace {

// Binary mode delivers the bytes as stored, so the line ends are handled here. A file that cannot
// be opened fails the check but still returns an empty list, and each pattern looked up in it then
// fails with a count of 0.
std::vector<std::string> readmeLines() {
    std::ifstream in(MIRREL_PLAYER_README, std::ios::binary);
    EXPECT_TRUE(in) << "cannot open " << MIRREL_PLAYER_README;
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        // A README with CRLF line ends must match like one with LF: the key patterns end in $
        // right after the number, and a kept '\r' would stand in between.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

// The groups of the one README line that matches; fails unless exactly one does.
std::smatch onlyMatch(const std::vector<std::string>& lines, const std::string& pattern) {
    const std::regex re(pattern);
    std::smatch found;
    int count = 0;
    for (const std::string& line : lines) {
        std::smatch m;
        if (std::regex_search(line, m, re)) {
            // A match holds iterators into the searched string, so the caller must keep `lines`
            // alive and unchanged while it reads the groups.
            found = m;
            ++count;
        }
    }
    // Without a match the returned object is empty, so callers assert its size before they index a
    // group. The size counts the whole match as group 0: two groups give 3.
    EXPECT_EQ(count, 1) << "README lines matching /" << pattern << "/";
    return found;
}

float number(const std::ssub_match& text) {
    return std::strtof(text.str().c_str(), nullptr);
}

struct KeyCase {
    const char* pattern;
    int key;
    float factor;
};

TEST(PlayerReadme, KeysAndFactorsAreTheModules) {
    const auto lines = readmeLines();
    const KeyCase cases[] = {
        {R"(^ +([A-Z]) +shrinks: the target size times ([0-9.]+)$)", mirrel::kShrinkKey,
         mirrel::kShrinkFactor},
        {R"(^ +([A-Z]) +grows: the target size times ([0-9.]+)$)", mirrel::kGrowKey,
         mirrel::kGrowFactor},
    };
    for (const KeyCase& c : cases) {
        const std::smatch m = onlyMatch(lines, c.pattern);
        ASSERT_EQ(m.size(), 3u) << c.pattern;
        // The virtual-key code of a letter is its upper-case ASCII code, so 0x47 compares as "G".
        EXPECT_EQ(m[1].str(), std::string(1, static_cast<char>(c.key))) << c.pattern;
        EXPECT_EQ(number(m[2]), c.factor) << c.pattern;
    }
}

TEST(PlayerReadme, SprintLimitsAndEasingAreTheModules) {
    const auto lines = readmeLines();
    const std::smatch sprint = onlyMatch(
        lines, R"(^ +Sprint +while you sprint on the ground, the walking speed times ([0-9.]+) )");
    ASSERT_EQ(sprint.size(), 2u);
    EXPECT_EQ(number(sprint[1]), mirrel::kSprintFactor);

    const std::smatch limits = onlyMatch(lines, R"(stays between ([0-9.]+) and ([0-9.]+),)");
    ASSERT_EQ(limits.size(), 3u);
    EXPECT_EQ(number(limits[1]), mirrel::kMinScale);
    EXPECT_EQ(number(limits[2]), mirrel::kMaxScale);

    const std::smatch easing =
        onlyMatch(lines, R"(\(([0-9]+) % of the remaining way per second\))");
    ASSERT_EQ(easing.size(), 2u);
    // The README gives a percentage, the module a fraction: "50" would stand for 0.5.
    EXPECT_EQ(number(easing[1]) / 100.0f, mirrel::SizeState{}.approachRate);
}

}  // namespace

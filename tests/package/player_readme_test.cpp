// The player's README tells the keys, their factors, the limits, the easing and the loader
// version: they must be the module's own, read from its headers or worked out with its own
// code, never a copy of the numbers.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "config/config_store.h"
#include "host/files_internal.h"
#include "log/log_line.h"
#include "mod/mirreling.h"
#include "size/size_control.h"
#include "size/size_state.h"
#include "size/size_transition.h"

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

// The whole README as one line, each run of spaces and line ends one space: a sentence
// reads the same wherever its lines break.
std::vector<std::string> readmeAsOneLine() {
    std::string text;
    for (const std::string& line : readmeLines()) {
        for (const char c : line) {
            if (c != ' ' || (!text.empty() && text.back() != ' ')) text += c;
        }
        if (!text.empty() && text.back() != ' ') text += ' ';
    }
    return {text};
}

// The groups of the one README line that matches; fails unless exactly one does. They point
// into `lines`.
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

TEST(PlayerReadme, SprintAndLimitsAreTheModules) {
    const auto lines = readmeLines();
    const std::smatch sprint = onlyMatch(
        lines, R"(^ +Sprint +while you sprint on the ground, the walking speed times ([0-9.]+) )");
    ASSERT_EQ(sprint.size(), 2u);
    EXPECT_EQ(number(sprint[1]), mirrel::kSprintFactor);

    const std::smatch limits = onlyMatch(lines, R"(stays between ([0-9.]+) and ([0-9.]+),)");
    ASSERT_EQ(limits.size(), 3u);
    EXPECT_EQ(number(limits[1]), mirrel::kMinScale);
    EXPECT_EQ(number(limits[2]), mirrel::kMaxScale);
}

// The share of the way one second of ticks covers, worked out by the module's own transition.
float coveredInOneSecond(int ticksPerSecond) {
    mirrel::SizeState state;
    // A target far enough for the size not to land on it within the second.
    state.targetScale = mirrel::kMinScale;
    state.transitionPending = true;
    const float start = state.currentScale;
    for (int tick = 0; tick < ticksPerSecond; ++tick) {
        mirrel::advanceTransition(state, 1.0f / static_cast<float>(ticksPerSecond));
    }
    EXPECT_TRUE(state.transitionPending) << ticksPerSecond << " ticks per second";
    return (start - state.currentScale) / (start - state.targetScale);
}

TEST(PlayerReadme, EasingIsWhatTheTicksDo) {
    const auto text = readmeAsOneLine();
    const std::smatch easing = onlyMatch(
        text,
        R"(each game tick covers ([0-9.]+) times the tick's length in seconds of the remaining )"
        R"(way, so one second covers about ([0-9]+) % of it \(([0-9.]+) % at ([0-9]+) ticks )"
        R"(per second, ([0-9.]+) % at ([0-9]+), ([0-9.]+) % at ([0-9]+)\), and the size lands )"
        R"(on the target once within ([0-9.]+) of it\.)");
    ASSERT_EQ(easing.size(), 10u);
    const mirrel::SizeState fresh;
    EXPECT_EQ(number(easing[1]), fresh.approachRate);
    EXPECT_EQ(number(easing[9]), fresh.snapTolerance);
    const float about = number(easing[2]);
    for (int group = 3; group <= 7; group += 2) {
        const float stated = number(easing[group]);
        const int rate = std::atoi(easing[group + 1].str().c_str());
        const float covered = coveredInOneSecond(rate) * 100.0f;
        // As the README rounds it, to a tenth of a percent.
        EXPECT_NEAR(covered, stated, 0.05f) << rate << " ticks per second";
        EXPECT_LT(std::fabs(covered - about), 1.0f) << rate << " ticks per second";
    }
}

TEST(PlayerReadme, LoaderVersionIsTheDescriptors) {
    const auto text = readmeAsOneLine();
    const std::smatch version = onlyMatch(text, R"(made for mod loader version ([0-9.]*[0-9]);)");
    ASSERT_EQ(version.size(), 2u);
    EXPECT_EQ(version[1].str(), mirrel::kLoaderVersion);
}

// Every file the mod may leave in config\ (after a crash too) is among those the README's
// "Removing" paragraph tells players to delete: the names as the module makes them.
TEST(PlayerReadme, RemovingNamesEveryFileTheModLeaves) {
    const std::string text = readmeAsOneLine().front();
    const std::size_t from = text.find("Removing");
    const std::size_t to = text.find("If the game crashes", from);
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    const std::string removing = text.substr(from, to - from);
    std::vector<std::regex> deleted;
    const std::regex named(R"(config\\MirrelGorvan[^ ,]*)");
    for (auto it = std::sregex_iterator(removing.begin(), removing.end(), named);
         it != std::sregex_iterator(); ++it) {
        std::string name = it->str();
        // The end of a sentence is not part of the name.
        if (name.back() == '.') name.pop_back();
        std::string pattern;
        for (const char c : name) {
            if (c == '*') {
                pattern += ".*";
            } else if (std::isalnum(static_cast<unsigned char>(c))) {
                pattern += c;
            } else {
                pattern += std::string("\\") + c;
            }
        }
        deleted.emplace_back(pattern);
    }
    ASSERT_FALSE(deleted.empty()) << removing;

    const std::string file = mirrel::configPath(mirrel::kModName, true);
    const std::string left[] = {file, mirrel::configBackupPath(mirrel::kModName, true),
                                host::detail::temporaryPathFor(file),
                                host::detail::asidePathFor(file, 0)};
    for (std::string name : left) {
        for (char& c : name) {
            if (c == '/') c = '\\';
        }
        bool named = false;
        for (const std::regex& pattern : deleted) named = named || std::regex_match(name, pattern);
        EXPECT_TRUE(named) << name << " is not among the files to delete: " << removing;
    }
}

}  // namespace

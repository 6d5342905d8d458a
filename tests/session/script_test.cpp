/*
 * Feeds short scripts, written as string literals, to the script parser and checks the commands or
 * the error that come back. The parser tests go through one helper that wraps the text in a
 * stream, except the read-error test, which breaks its stream first. Accepted scripts are checked
 * command by command, after asserting that the error is empty, so that indexing stays within the
 * list. Rejected scripts sit in a parameter table, each with the start of its expected message.
 * The last two tests leave the parser: one plays a parsed script through a session and reads the
 * key state, the other provokes a log file failure in the loader.
 */
#include "testbed/game/script.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>

#include "host/sml.h"
#include "testbed/game/commands.h"
#include "testbed/game/session.h"
#include "testbed/loader/loader_control.h"
#include "testbed/win32/win32.h"
#include "tests/support/scratch_directory.h"

namespace testbed::game {
namespace {

// The text comes in as a std::string, so a script holding a NUL byte can be passed whole if the
// caller gives its length.
ParseResult parse(const std::string& text) {
    std::istringstream in(text);
    return parseScript(in);
}

TEST(SessionScript, ReadsEveryCommandWithItsArguments) {
    const ParseResult result = parse(
        "# a comment\n"
        "begin-play\n"
        "  press g   # lower case names the same key\n"
        "release 0x48\n"
        "\n"
        "tick 0.016666668 3\n"
        "ground off\r\n"
        "say  some words here \n"
        "unload\n");
    ASSERT_EQ(result.error, "");
    // Nine lines make seven commands: the comment line and the empty line leave nothing behind.
    ASSERT_EQ(result.commands.size(), 7u);
    EXPECT_EQ(result.commands[1].kind, CommandKind::Press);
    // Key names become virtual key codes, and a letter's code is that of its capital: 'g' gives
    // 0x47, the code of 'G'.
    EXPECT_EQ(result.commands[1].virtualKey, 0x47);
    EXPECT_EQ(result.commands[1].line, 3);
    EXPECT_EQ(result.commands[2].virtualKey, 0x48);
    EXPECT_EQ(result.commands[3].seconds, 0.016666668f);
    EXPECT_EQ(result.commands[3].count, 3);
    // This line ends in CR LF; the CR must be dropped, or the argument would not read as "off".
    EXPECT_FALSE(result.commands[4].on);
    // Spaces around the text are trimmed, those between its words stay.
    EXPECT_EQ(result.commands[5].text, "some words here");
    EXPECT_EQ(result.commands[6].kind, CommandKind::Unload);
}

TEST(SessionScript, OnlySprintAndSayFollowAnUnload) {
    const ParseResult result = parse("unload\nsprint-press\nsay back\nsprint-release\n");
    ASSERT_EQ(result.error, "");
    ASSERT_EQ(result.commands.size(), 4u);
    EXPECT_EQ(result.commands[1].kind, CommandKind::SprintPress);
    EXPECT_EQ(result.commands[3].kind, CommandKind::SprintRelease);
}

// A load brings the whole grammar back, until the next unload.
TEST(SessionScript, LoadFollowsAnUnloadAndEndsIt) {
    // Two unloads and two loads: begin-play and tick parse here because the first load came before
    // them, while sprint-press needs none.
    const ParseResult result =
        parse("unload\nresources\nload\nbegin-play\ntick 1\nunload\nsprint-press\nload\n");
    ASSERT_EQ(result.error, "");
    ASSERT_EQ(result.commands.size(), 8u);
    // A resources line is accepted between an unload and the next load too.
    EXPECT_EQ(result.commands[1].kind, CommandKind::Resources);
    EXPECT_EQ(result.commands[2].kind, CommandKind::Load);
    EXPECT_EQ(result.commands[3].kind, CommandKind::BeginPlay);
    EXPECT_EQ(result.commands[7].kind, CommandKind::Load);
}

// The events file names each event as the script line that makes it, so that a script of
// the events' texts plays the same events again.
TEST(SessionScript, EveryEventTextIsTheLineThatMadeIt) {
    // Taken by reference, not copied: the last check below compares the entry's address with the
    // one commandInfo returns.
    for (const CommandInfo& info : commandTable()) {
        if (!info.event) continue;
        std::string line(info.word);
        // The text must come back in this very spelling, capital hex digits after a small 0x. An
        // event entry taking some other kind of argument would need its own sample here, since its
        // bare word would be parsed without one.
        if (info.argument == Argument::Key) line += " 0x2A";
        if (info.argument == Argument::OnOff) line += " off";
        SCOPED_TRACE(line);
        // A load needs an unload before it.
        const ParseResult result =
            parse(info.kind == CommandKind::Load ? "unload\n" + line + "\n" : line + "\n");
        ASSERT_EQ(result.error, "");
        // The last command is the one under test; for a load, the first is the unload put before
        // it.
        const Command& command = result.commands.back();
        EXPECT_EQ(command.kind, info.kind);
        EXPECT_EQ(eventText(command), line);
        EXPECT_EQ(&commandInfo(command.kind), &info);
    }
}

// Ten million `input` lines must not take ten million commands' room; ticks stay apart.
TEST(SessionScript, IdenticalNeighboursAreHeldOnce) {
    // Ten lines become six commands. 'press G' and 'press g' merge because they name the same key,
    // 'press H' starts a new entry, and the two equal ticks remain two entries.
    const ParseResult result =
        parse("input\ninput\ninput\npress G\npress g\npress H\ntick 1\ntick 1\nsay a\nsay a\n");
    ASSERT_EQ(result.error, "");
    struct Expected {
        CommandKind kind;
        std::int64_t repeat;
    };
    // The repeats add up to the ten lines: 3 + 2 + 1 + 1 + 1 + 2.
    const Expected expected[] = {{CommandKind::Input, 3}, {CommandKind::Press, 2},
                                 {CommandKind::Press, 1}, {CommandKind::Tick, 1},
                                 {CommandKind::Tick, 1},  {CommandKind::Say, 2}};
    ASSERT_EQ(result.commands.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(result.commands[i].kind, expected[i].kind) << i;
        EXPECT_EQ(result.commands[i].repeat, expected[i].repeat) << i;
    }
}

// The grammar's largest COUNT (1 to 10,000,000, as the README gives it) and the first one
// beyond it.
TEST(SessionScript, ATickCountOfExactlyTheLargestParsesOneMoreDoesNot) {
    const ParseResult largest = parse("tick 1 10000000\n");
    ASSERT_EQ(largest.error, "");
    ASSERT_EQ(largest.commands.size(), 1u);
    EXPECT_EQ(largest.commands[0].count, 10'000'000);
    const ParseResult beyond = parse("tick 1 10000001\n");
    // rfind with position 0 can match only at the start, so this asks whether the message begins
    // with the given text and leaves its ending open.
    EXPECT_EQ(beyond.error.rfind("line 1: 'tick' needs SECONDS", 0), 0u) << beyond.error;
    EXPECT_TRUE(beyond.commands.empty());
}

TEST(SessionScript, SecondsAreTheNearestFloat) {
    const ParseResult result = parse("tick 0.016666668\n");
    ASSERT_EQ(result.commands.size(), 1u);
    // The nine-digit decimal reads back as exactly the float that 1/60 gives, so equality is meant
    // here, not nearness.
    EXPECT_EQ(result.commands[0].seconds, 1.0f / 60.0f);
    // A tick without a COUNT is played once.
    EXPECT_EQ(result.commands[0].count, 1);
}

// Every float an engine's clock can give is a frame the testbed can play.
TEST(SessionScript, SecondsTakeEveryFloatForm) {
    const float denormal = std::numeric_limits<float>::denorm_min();
    struct Case {
        const char* word;
        float seconds;
    };
    // Rounding toward zero is accepted, overflow is not: 1e-45 is about 0.7 of the smallest
    // denormal and rounds up to it, 1e-50 becomes 0, but 1e39 is among the bad lines further down.
    // Infinity has to be asked for by name.
    const Case cases[] = {
        {"1e-1", 0.1f},
        {"-0.5", -0.5f},
        {"5.", 5.0f},
        {".5E+1", 5.0f},
        {"2.5e0", 2.5f},
        {"1e-45", denormal},
        {"-1.4e-45", -denormal},
        {"1e-50", 0.0f},  // below the smallest denormal: rounds to zero, as a float would
        {"3.4028235e38", std::numeric_limits<float>::max()},
        {"-inf", -std::numeric_limits<float>::infinity()},
        {"inf", std::numeric_limits<float>::infinity()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        const ParseResult result = parse(std::string("tick ") + c.word + " 2\n");
        ASSERT_EQ(result.error, "");
        ASSERT_EQ(result.commands.size(), 1u);
        EXPECT_EQ(result.commands[0].seconds, c.seconds);
        EXPECT_EQ(result.commands[0].count, 2);
    }
    const ParseResult minusZero = parse("tick -0\n");
    ASSERT_EQ(minusZero.commands.size(), 1u);
    // -0.0f equals 0.0f, so a plain comparison would miss a lost sign.
    EXPECT_TRUE(std::signbit(minusZero.commands[0].seconds));
    // NaN equals nothing, itself included, so these words cannot join the table above. Their sign
    // is checked as well.
    for (const char* word : {"nan", "-nan"}) {
        const ParseResult result = parse(std::string("tick ") + word + "\n");
        ASSERT_EQ(result.commands.size(), 1u) << word;
        EXPECT_TRUE(std::isnan(result.commands[0].seconds)) << word;
        EXPECT_EQ(std::signbit(result.commands[0].seconds), word[0] == '-') << word;
    }
}

// One rejected script and the beginning of the message it must produce.
struct BadLine {
    const char* script;
    const char* error;
};

// Shown in test names and output as the script's text, control bytes escaped.
std::string escaped(const char* text) {
    std::string out;
    for (const char* at = text; *at != '\0'; ++at) {
        // char may be signed: a byte such as 0xEF would be negative, fail the range test's intent
        // and index before the digit table.
        const auto c = static_cast<unsigned char>(*at);
        if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c >= 0x7F) {
            static const char* const kHex = "0123456789ABCDEF";
            out += "\\x";
            // High digit first: 0x1A gives '1' from the shift and 'A' from the mask, so "\x1A".
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}
// GoogleTest finds this overload by the argument's namespace and uses it to print a parameter.
void PrintTo(const BadLine& line, std::ostream* out) {
    *out << escaped(line.script);
}
// The test's name: its row, then its script's letters and digits, the rest as '_'.
std::string nameOf(const ::testing::TestParamInfo<BadLine>& info) {
    // The row number keeps names unique, as GoogleTest requires: 'tick .' and 'tick -' both end up
    // as "tick___n" once their signs are replaced.
    std::string name = "row" + std::to_string(info.index) + "_" + escaped(info.param.script);
    for (char& c : name) {
        // isalnum is undefined for negative values other than EOF, hence the cast.
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

class SessionScriptErrors : public ::testing::TestWithParam<BadLine> {};

TEST_P(SessionScriptErrors, NameTheLineAndKeepNoCommand) {
    const ParseResult result = parse(GetParam().script);
    EXPECT_EQ(result.error.rfind(GetParam().error, 0), 0u) << result.error;
    // Commands parsed before the bad line are dropped too: 'begin-play' followed by 'jump' yields
    // an empty list.
    EXPECT_TRUE(result.commands.empty());
}

// Several rows sit just past a limit: 0x100 is one above the largest one-byte key, 1e39 exceeds
// the largest float (about 3.4e38), and a count of 0 is one below the smallest. Rows with an
// unload check that the state carries from line to line and that the message names the offending
// line, not the unload.
INSTANTIATE_TEST_SUITE_P(
    Lines, SessionScriptErrors,
    ::testing::Values(BadLine{"begin-play\njump\n", "line 2: unknown command 'jump'"},
                      BadLine{"begin-play now\n", "line 1: 'begin-play' takes no argument"},
                      BadLine{"press\n", "line 1: 'press' needs one key"},
                      BadLine{"press GG\n", "line 1: 'press' needs one key"},
                      BadLine{"press 0x100\n", "line 1: 'press' needs one key"},
                      BadLine{"press !\n", "line 1: 'press' needs one key"},
                      BadLine{"ground maybe\n", "line 1: 'ground' needs on or off"},
                      BadLine{"tick\n", "line 1: 'tick' needs SECONDS"},
                      BadLine{"tick NaN\n", "line 1: 'tick' needs SECONDS"},
                      BadLine{"tick 1e39\n", "line 1: 'tick' needs SECONDS"},
                      BadLine{"tick 1s\n", "line 1: 'tick' needs SECONDS"},
                      BadLine{"tick 1 0\n", "line 1: 'tick' needs SECONDS"},
                      BadLine{"tick 1 2 3\n", "line 1: 'tick' needs SECONDS"},
                      BadLine{"tick 1 99999999999\n", "line 1: 'tick' needs SECONDS"},
                      BadLine{"unload\nsay fine\ntick 1\n", "line 3: 'tick' after unload"},
                      BadLine{"unload\nsprint-press\nbegin-play\n",
                              "line 3: 'begin-play' after unload"},
                      BadLine{"load\n", "line 1: 'load' before unload"},
                      BadLine{"unload\nload\nload\n", "line 3: 'load' before unload"},
                      BadLine{"unload\nload\nunload\ninput\n", "line 4: 'input' after unload"},
                      BadLine{"unload\nload now\n", "line 2: 'load' takes no argument"},
                      // Numbers are strict: one 0x, hex digits only, no sign where none is
                      // meant; seconds in decimal (exponents too), no hex floats, no '+'.
                      BadLine{"press 0x0x47\n", "line 1: 'press' needs one key"},
                      BadLine{"press 0x+47\n", "line 1: 'press' needs one key"},
                      BadLine{"press 0x\n", "line 1: 'press' needs one key"},
                      BadLine{"tick 0.1 +3\n", "line 1: 'tick' needs SECONDS"},
                      BadLine{"tick +1\n", "line 1: 'tick' needs SECONDS"},
                      BadLine{"tick 0x1p-2\n", "line 1: 'tick' needs SECONDS"},
                      BadLine{"tick infinity\n", "line 1: 'tick' needs SECONDS"},
                      BadLine{"tick 1e\n", "line 1: 'tick' needs SECONDS"},
                      BadLine{"tick 1e+\n", "line 1: 'tick' needs SECONDS"},
                      BadLine{"tick .\n", "line 1: 'tick' needs SECONDS"},
                      BadLine{"tick -\n", "line 1: 'tick' needs SECONDS"},
                      BadLine{"tick --1\n", "line 1: 'tick' needs SECONDS"},
                      BadLine{"tick -1e39\n", "line 1: 'tick' needs SECONDS"},
                      BadLine{"tick 1.5.2\n", "line 1: 'tick' needs SECONDS"},
                      BadLine{"tick -nan1\n", "line 1: 'tick' needs SECONDS"},
                      // Control bytes are shown escaped; a BOM is only skipped on line 1.
                      BadLine{"be\x1Agin\n", "line 1: unknown command 'be\\x1Agin'"},
                      BadLine{"say hi\n\xEF\xBB\xBF"
                              "begin-play\n",
                              "line 2: unknown command '\xEF\xBB\xBF"
                              "begin-play'"}),
    nameOf);

TEST(SessionScript, ALeadingByteOrderMarkIsSkipped) {
    // The literal is split after the mark because a hex escape takes in as many hex digits as
    // follow: the 'b' and 'e' of "begin" would become part of it.
    const ParseResult result = parse(
        "\xEF\xBB\xBF"
        "begin-play\nunload\n");
    ASSERT_EQ(result.error, "");
    ASSERT_EQ(result.commands.size(), 2u);
    EXPECT_EQ(result.commands[0].kind, CommandKind::BeginPlay);
}

// A message quotes a bounded part of the line: a 1 MB word does not come back whole.
TEST(SessionScript, MessagesQuoteAtMostEightyCharacters) {
    const ParseResult result = parse(std::string(1'000'000, 'x') + "\n");
    // Eighty characters of the word are kept, and the dots show that it was cut.
    EXPECT_EQ(result.error, "line 1: unknown command '" + std::string(80, 'x') + "...'");
    // The length is given because the constructor would otherwise stop at the NUL. The five
    // characters are a, b, NUL, c and the newline.
    const ParseResult nul = parse(std::string("ab\0c\n", 5));
    EXPECT_EQ(nul.error, "line 1: unknown command 'ab\\x00c'");
}

// A failing read is not the end of the script: nothing of it is played.
TEST(SessionScript, AReadErrorStopsTheScript) {
    std::istringstream in("begin-play\nunload\n");
    in.setstate(std::ios::badbit);
    const ParseResult result = parseScript(in);
    EXPECT_TRUE(result.commands.empty());
    EXPECT_EQ(result.error, "line 1: the script cannot be read to its end");
}

// The key state outlives the game under Wine (it is the Wine server's), so a key the script
// left down must be released, or the next game would start with it held.
TEST(Session, KeysLeftDownAreReleasedAtTheEnd) {
    TestbedEngine engine;
    Session session(engine, SessionOptions{});
    // G and 0x20 (the space bar) are left down; H is released by the script itself.
    const ParseResult script = parse("press G\npress H\nrelease H\npress 0x20\n");
    ASSERT_EQ(script.error, "");
    ASSERT_EQ(session.play(script.commands), 0);
    // The session still exists here, so the keys must have been released by the time play returns,
    // not by its destructor.
    for (const int key : {0x47, 0x48, 0x20}) {
        // The top bit of the result says that the key is down now; the other bits do not matter
        // here.
        EXPECT_EQ(GetAsyncKeyState(key) & 0x8000, 0) << "key " << key;
    }
}

// A log file that cannot be opened is said once, not once per line.
TEST(Loader, AnUnopenableLogIsReportedOnce) {
    mirrel::test::ScratchDirectory scratch;
    // A directory already holding the log's name makes opening a file there fail.
    std::filesystem::create_directory(testbed::loader::kLogFileName);
    // Closed beforehand so that the writes below start without an open log from earlier use.
    testbed::loader::closeLogFile();

    ::testing::internal::CaptureStderr();
    for (int line = 0; line < 3; ++line)
        SML::Utility::writeHeader("Test", SML::Utility::LogType::Info);
    // This also ends the capture, so it comes before the expectations, whose own output must not
    // be swallowed.
    const std::string said = ::testing::internal::GetCapturedStderr();
    testbed::loader::closeLogFile();

    // The whole captured text is compared: three writes, one message, and a second report would
    // break the equality.
    EXPECT_EQ(said,
              std::string("loader: cannot open log file ") + testbed::loader::kLogFileName + "\n");
    EXPECT_FALSE(testbed::loader::logFileFailed(true)) << "already reported when it was opened";
}

}  // namespace
}  // namespace testbed::game

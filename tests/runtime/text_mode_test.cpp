// The module reads and writes its configuration file through its own model of the C runtime's
// text mode (host/files.h), not through a text-mode stream. That model must say what the
// platform's own text-mode streams say, which are what the loader's log file and a game's
// runtime use; under Wine this runs on Wine's runtime and, in a game folder, on Microsoft's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "host/files.h"
#include "tests/support/case_names.h"
#include "tests/support/scratch_directory.h"

namespace {

namespace fs = std::filesystem;
using mirrel::test::PrintTo;

struct TextCase {
    const char* name;
    std::string bytes;  // in the file; for writing, the text handed to the stream
};

std::string readAsText(const fs::path& file) {
    std::ifstream in(file);  // text mode
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string bytesWrittenAsText(const fs::path& file, const std::string& text) {
    {
        std::ofstream out(file, std::ios::trunc);  // text mode
        out << text;
    }
    return mirrel::test::readBytes(file).value_or("(no file)");
}

const TextCase kCases[] = {
    {"Empty", ""},
    {"CrLfPairs", "{\r\n    \"a\": 1\r\n}\r\n"},
    {"LoneCarriageReturn", "a\rb\n"},
    {"CarriageReturnBeforeCrLf", "a\r\r\nb"},
    {"CarriageReturnAtTheEnd", "a\r"},
    {"CtrlZEndsTheText", "{\"a\": 1}\x1A{\"b\": 2}\r\n"},
    {"CtrlZFirst", "\x1A{\"a\": 1}"},
    {"CtrlZAfterCarriageReturn", "a\r\x1A\nb"},
    {"CtrlZFarIn", std::string(5000, 'x') + "\r\n\x1A" + std::string(100, 'y')},
    {"NulKept", std::string("a\0b\r\n", 5)},
    {"CrLfAcrossABufferEdge", std::string(4095, 'x') + "\r\ny" + std::string(4094, 'z') + "\r\n"},
};

class TextModeModel : public ::testing::TestWithParam<TextCase> {
  protected:
    mirrel::test::ScratchDirectory scratch_;
};

TEST_P(TextModeModel, ReadsWhatTheRuntimesStreamReads) {
    const fs::path file = "text.txt";
    mirrel::test::writeBytes(file, GetParam().bytes);
    EXPECT_EQ(host::textFromFileBytes(GetParam().bytes), readAsText(file));
}

TEST_P(TextModeModel, WritesWhatTheRuntimesStreamWrites) {
    const fs::path file = "text.txt";
    EXPECT_EQ(host::fileBytesFromText(GetParam().bytes),
              bytesWrittenAsText(file, GetParam().bytes));
}

INSTANTIATE_TEST_SUITE_P(Files, TextModeModel, ::testing::ValuesIn(kCases), mirrel::test::caseName);

}  // namespace

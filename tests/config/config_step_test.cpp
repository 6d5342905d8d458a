/*
 * Runs the start-up step once per table entry and compares three results: the returned document,
 * the bytes of the rewritten file, and the copy kept under the same name plus .bak. The fixture's
 * scratch directory has to exist before the body runs, because the step takes no path and works on
 * config/MirrelGorvan.cfg relative to the current directory. The entries cover a missing file, a
 * partly filled object, and content that parses to something other than an object or nests far too
 * deeply.
 */
#include "config/config_step.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "defaults_layout.h"
#include "json_identical.h"
#include "tests/support/case_names.h"
#include "tests/support/scratch_directory.h"
#include "tests/support/text_mode.h"

namespace mirrel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::identicalJson;
using test::platformText;
using test::PrintTo;
using test::readBytes;

const fs::path kFile = fs::path("config") / "MirrelGorvan.cfg";
const json kDefaults = {{"Mirrel percentage", 0.75}, {"Gorvan percentage", 1.25}};

struct StepCase {
    const char* name;
    std::optional<std::string> content;  // nothing: no file at all
    json expected;
    std::string layout;
    // False means no .bak file may appear, as when there was no file or its content was a usable
    // object.
    bool keptAside = true;  // the file's bytes are copied aside before it is replaced
};

class ConfigurationStep : public ::testing::TestWithParam<StepCase> {
  protected:
    test::ScratchDirectory scratch_;
};

// At start-up every file content ends in a usable document and a rewritten file: an
// exception here would escape the library's initialisation and end the game.
TEST_P(ConfigurationStep, EndsWithDocumentAndRewrittenFile) {
    const StepCase& c = GetParam();
    // Without content not even the config folder is made, so the step has to create both.
    if (c.content) {
        fs::create_directory("config");
        test::writeBytes(kFile, *c.content);
    }
    json document;
    ASSERT_NO_THROW(document = runConfigurationStep());
    EXPECT_TRUE(identicalJson(document, c.expected));
    EXPECT_EQ(readBytes(kFile), platformText(c.layout));
    EXPECT_EQ(readBytes(kFile.string() + ".bak"), c.keptAside ? c.content : std::nullopt);
}

// The 2u matters: the parser stores a non-negative integer such as 2 as unsigned, and the value
// must keep that type beside the added 0.75.
INSTANTIATE_TEST_SUITE_P(
    Files, ConfigurationStep,
    ::testing::Values(
        StepCase{"FirstStart", std::nullopt, kDefaults, test::kDefaultsLayout, false},
        StepCase{"UserValueKept", R"({"Gorvan percentage": 2})",
                 json{{"Mirrel percentage", 0.75}, {"Gorvan percentage", 2u}},
                 "{\n    \"Gorvan percentage\": 2,\n    \"Mirrel percentage\": 0.75\n}", false},
        StepCase{"TopLevelArray", "[0.75, 1.25]", kDefaults, test::kDefaultsLayout},
        StepCase{"TopLevelEmptyArray", "[]", kDefaults, test::kDefaultsLayout},
        StepCase{"TopLevelString", R"("Mirrel percentage")", kDefaults, test::kDefaultsLayout},
        StepCase{"TopLevelNumber", "0.75", kDefaults, test::kDefaultsLayout},
        StepCase{"TopLevelNegativeInteger", "-1", kDefaults, test::kDefaultsLayout},
        StepCase{"TopLevelBoolean", "true", kDefaults, test::kDefaultsLayout},
        StepCase{
            "DeeplyNestedValue",
            "{\"Mirrel percentage\": " + std::string(100000, '[') + std::string(100000, ']') + "}",
            kDefaults, test::kDefaultsLayout},
        StepCase{"DeeplyNestedTopLevelArray", std::string(100000, '[') + std::string(100000, ']'),
                 kDefaults, test::kDefaultsLayout}),
    test::caseName);

}  // namespace
}  // namespace mirrel

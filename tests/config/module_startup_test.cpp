// Loads the built module the way the loader does and looks at what its start-up left in
// the working directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "defaults_layout.h"
#include "tests/support/case_names.h"
#include "tests/support/scratch_directory.h"
#include "tests/support/text_mode.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using mirrel::test::platformText;
using mirrel::test::PrintTo;
using mirrel::test::readBytes;

const fs::path kFile = fs::path("config") / "MirrelGorvan.cfg";

#if defined(_WIN32)
std::string modulePath() {
    char executable[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, executable, MAX_PATH);
    return (fs::path(std::string(executable, length)).parent_path() / "mods" /
            MIRREL_MODULE_FILE_NAME)
        .string();
}

// A DLL really leaves the process on FreeLibrary, so every load runs the start-up afresh.
::testing::AssertionResult loadAndUnloadModule() {
    const HMODULE module = LoadLibraryA(modulePath().c_str());
    if (module == nullptr)
        return ::testing::AssertionFailure() << "LoadLibrary failed: " << GetLastError();
    FreeLibrary(module);
    return ::testing::AssertionSuccess();
}
#else
// A shared library may stay mapped after dlclose, so each load happens in a fresh child;
// the child's exit also shows that the start-up did not bring the process down.
::testing::AssertionResult loadAndUnloadModule() {
    const pid_t child = fork();
    if (child == 0) {
        void* module = dlopen(MIRREL_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) _exit(2);
        dlclose(module);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ::testing::AssertionSuccess();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 2)
        return ::testing::AssertionFailure() << "dlopen failed for " << MIRREL_MODULE_PATH;
    return ::testing::AssertionFailure()
           << "loading the module ended the process, status " << status;
}
#endif

struct StartupCase {
    const char* name;
    std::optional<std::string> content;  // nothing: first start, no folder
};

class ModuleStartup : public ::testing::TestWithParam<StartupCase> {
  protected:
    mirrel::test::ScratchDirectory scratch_;
};

TEST_P(ModuleStartup, WritesTheDefaultsFile) {
    if (GetParam().content) {
        fs::create_directory("config");
        mirrel::test::writeBytes(kFile, *GetParam().content);
    }
    ASSERT_TRUE(loadAndUnloadModule());
    EXPECT_EQ(readBytes(kFile), platformText(mirrel::test::kDefaultsLayout));
}

INSTANTIATE_TEST_SUITE_P(Files, ModuleStartup,
                         ::testing::Values(StartupCase{"FirstStart", std::nullopt},
                                           StartupCase{"DamagedText", "{\"Mirrel percentage\": "},
                                           StartupCase{"TopLevelArray", "[1, 2]"},
                                           StartupCase{"TopLevelBoolean", "false"},
                                           StartupCase{"DeeplyNested",
                                                       "{\"Mirrel percentage\": " +
                                                           std::string(100000, '[') +
                                                           std::string(100000, ']') + "}"}),
                         mirrel::test::caseName);

TEST(ModuleStartupKeepsUserValues, RewritesInLayout) {
    mirrel::test::ScratchDirectory scratch;
    fs::create_directory("config");
    mirrel::test::writeBytes(kFile, "{\"Mirrel percentage\": 1, \"old\": 3}");
    ASSERT_TRUE(loadAndUnloadModule());
    EXPECT_EQ(readBytes(kFile),
              platformText("{\n    \"Gorvan percentage\": 1.25,\n    \"Mirrel percentage\": 1\n}"));
}

}  // namespace

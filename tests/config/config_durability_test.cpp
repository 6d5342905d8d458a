// The configuration file under faults: a process stopped between writing and renaming,
// temporary files left by killed processes, games starting at once, kills at random
// moments, and the deepest usable file on a small stack.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/config_step.h"
#include "config/config_store.h"
#include "host/files.h"
#include "tests/support/case_names.h"
#include "tests/support/scratch_directory.h"
#include "tests/support/text_mode.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#endif

namespace mirrel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::platformText;
using test::PrintTo;
using test::readBytes;
using test::writeBytes;

const fs::path kFile = fs::path("config") / "MirrelGorvan.cfg";
const fs::path kBackup = fs::path("config") / "MirrelGorvan.cfg.bak";
// The user's values, not yet in the file's fixed layout, so every start rewrites them.
constexpr const char* kUserFile = R"({"Mirrel percentage": 0.5, "Gorvan percentage": 2.0})";
constexpr const char* kUserLayout =
    "{\n    \"Gorvan percentage\": 2.0,\n    \"Mirrel percentage\": 0.5\n}";

std::uint64_t ownProcessId() {
#if defined(_WIN32)
    return GetCurrentProcessId();
#else
    return static_cast<std::uint64_t>(getpid());
#endif
}

std::vector<std::string> temporaryFiles() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator("config")) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".tmp")) names.push_back(name);
    }
    return names;
}

class ConfigDurability : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directory("config");
        writeBytes(kFile, kUserFile);
    }
    void TearDown() override { host::setReplaceSeamForTesting(nullptr); }

    test::ScratchDirectory scratch_;
};

// What anyone finds while a replacement stands between writing and renaming.
struct SeenAtTheSeam {
    std::optional<std::string> target;
    std::optional<std::string> temporary;
    std::string temporaryName;
};
SeenAtTheSeam seenAtTheSeam;

TEST_F(ConfigDurability, UntilTheRenameTheOldFileStandsWhole) {
    seenAtTheSeam = {};
    host::setReplaceSeamForTesting([](const std::string& temporary, const std::string& target) {
        seenAtTheSeam = {readBytes(target), readBytes(temporary),
                         fs::path(temporary).filename().string()};
    });
    const json document = runConfigurationStep();

    EXPECT_EQ(seenAtTheSeam.target, std::string(kUserFile));
    EXPECT_EQ(seenAtTheSeam.temporary, platformText(kUserLayout));
    EXPECT_EQ(seenAtTheSeam.temporaryName,
              "MirrelGorvan.cfg." + std::to_string(ownProcessId()) + ".tmp");
    EXPECT_EQ(readBytes(kFile), platformText(kUserLayout));
    EXPECT_EQ(document["Mirrel percentage"], 0.5);
    EXPECT_TRUE(temporaryFiles().empty());
}

struct LeftoverCase {
    const char* name;
    std::string fileName;
    bool removed;
};

class TemporaryLeftovers : public ConfigDurability,
                           public ::testing::WithParamInterface<LeftoverCase> {};

// A killed process leaves its temporary file; the next write clears those of processes
// that no longer run and nothing else.
TEST_P(TemporaryLeftovers, OnlyThoseOfEndedProcessesGo) {
    const LeftoverCase& c = GetParam();
    writeBytes(fs::path("config") / c.fileName, "partial");
    runConfigurationStep();
    EXPECT_EQ(fs::exists(fs::path("config") / c.fileName), !c.removed);
    EXPECT_EQ(readBytes(kFile), platformText(kUserLayout));
}

INSTANTIATE_TEST_SUITE_P(
    Names, TemporaryLeftovers,
    ::testing::Values(
        // No process runs with this id on either platform: ids stay far below it.
        LeftoverCase{"EndedProcess", "MirrelGorvan.cfg.999999996.tmp", true},
        LeftoverCase{"EndedProcessOfTheCopy", "MirrelGorvan.cfg.bak.999999996.tmp", false},
        LeftoverCase{"NotAProcessId", "MirrelGorvan.cfg.x1.tmp", false},
        LeftoverCase{"SignedId", "MirrelGorvan.cfg.+999999996.tmp", false},
        LeftoverCase{"OtherFile", "Other.cfg.999999996.tmp", false},
        LeftoverCase{"ThisProcess", "MirrelGorvan.cfg." + std::to_string(ownProcessId()) + ".tmp",
                     true}
#if !defined(_WIN32)
        ,
        LeftoverCase{"RunningProcess", "MirrelGorvan.cfg.1.tmp", false}
#endif
        ),
    test::caseName);

// Copying, comparing and serialising a document recurse once per level; the thread that
// loads the library may have as little as 1 MiB of stack (the Windows default).
// Sanitizers pad every frame several times over (190 levels fit in 1 MiB under ASan where
// 1,051 do without), so there the stack grows with them.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MIRREL_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(MIRREL_ASAN)
constexpr std::size_t kStackScale = 8;
#else
constexpr std::size_t kStackScale = 1;
#endif

void runOnSmallStack(void (*body)()) {
    constexpr std::size_t kStack = 1024 * 1024 * kStackScale;
#if defined(_WIN32)
    const HANDLE thread = CreateThread(
        nullptr, kStack,
        [](void* f) -> DWORD {
            reinterpret_cast<void (*)()>(f)();
            return 0;
        },
        reinterpret_cast<void*>(body), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
#else
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kStack);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* f) -> void* {
                      reinterpret_cast<void (*)()>(f)();
                      return nullptr;
                  },
                  reinterpret_cast<void*>(body)),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
#endif
}

std::string deepest;
json deepestDocument;

TEST_F(ConfigDurability, TheDeepestUsableFileLoadsOnASmallStack) {
    // kMaxConfigNesting levels in all: the object at the top and arrays below it.
    deepest = "{\"Mirrel percentage\": 0.5, \"x\": " + std::string(kMaxConfigNesting - 1, '[') +
              std::string(kMaxConfigNesting - 1, ']') + "}";
    writeBytes(kFile, deepest);
    runOnSmallStack([] {
        deepestDocument = runConfigurationStep();
        // What the library does with the deepest document it may be handed.
        const json parsed = json::parse(deepest);
        json copy = parsed;
        if (copy != parsed || copy.dump(4).empty()) deepestDocument = nullptr;
    });
    EXPECT_EQ(deepestDocument["Mirrel percentage"], 0.5);
    EXPECT_EQ(
        readBytes(kFile),
        platformText("{\n    \"Gorvan percentage\": 1.25,\n    \"Mirrel percentage\": 0.5\n}"));
}

#if !defined(_WIN32)
// The file holds the user's values: as they wrote them, or rewritten in the layout.
bool holdsUserValues(const std::optional<std::string>& bytes) {
    return bytes == std::string(kUserFile) || bytes == platformText(kUserLayout);
}

// Runs the start-up step in a child; its exit status says whether it returned the user's
// values.
pid_t startGame(int startSignal) {
    const pid_t child = fork();
    if (child == 0) {
        char go;
        if (startSignal >= 0 && read(startSignal, &go, 1) != 1) _exit(3);
        const json document = runConfigurationStep();
        _exit(document["Mirrel percentage"] == 0.5 && document["Gorvan percentage"] == 2.0 ? 0 : 1);
    }
    return child;
}

TEST_F(ConfigDurability, TwoGamesStartingAtOnceKeepTheUserValues) {
    for (int round = 0; round < 40; ++round) {
        writeBytes(kFile, kUserFile);
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        const pid_t first = startGame(gate[0]);
        const pid_t second = startGame(gate[0]);
        close(gate[0]);
        // Both wait on the gate, so they start as close together as the system allows.
        ASSERT_EQ(write(gate[1], "gg", 2), 2);
        close(gate[1]);
        for (const pid_t game : {first, second}) {
            int status = 0;
            waitpid(game, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "round " << round << ": a game did not get the user's values";
        }
        ASSERT_EQ(readBytes(kFile), kUserLayout) << "round " << round;
        ASSERT_FALSE(fs::exists(kBackup)) << "round " << round;
        ASSERT_TRUE(temporaryFiles().empty()) << "round " << round;
    }
}

TEST_F(ConfigDurability, AKillAtAnyMomentLeavesTheUserValues) {
    std::mt19937 random(20261215);
    std::uniform_int_distribution<int> delayMicroseconds(0, 4000);
    for (int round = 0; round < 120; ++round) {
        writeBytes(kFile, kUserFile);
        const pid_t game = startGame(-1);
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
        kill(game, SIGKILL);
        waitpid(game, nullptr, 0);
        ASSERT_TRUE(holdsUserValues(readBytes(kFile))) << "round " << round;
    }
    // The next start finds the user's values and clears what the killed games left.
    EXPECT_EQ(runConfigurationStep()["Mirrel percentage"], 0.5);
    EXPECT_EQ(readBytes(kFile), kUserLayout);
    EXPECT_TRUE(temporaryFiles().empty());
    EXPECT_FALSE(fs::exists(kBackup));
}

// The moment a kill does the most harm: the new file written, not yet renamed.
TEST_F(ConfigDurability, AKillBeforeTheRenameLeavesTheOldFile) {
    const pid_t game = fork();
    if (game == 0) {
        host::setReplaceSeamForTesting(
            [](const std::string&, const std::string&) { raise(SIGKILL); });
        runConfigurationStep();
        _exit(0);
    }
    int status = 0;
    waitpid(game, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(readBytes(kFile), kUserFile);
    EXPECT_EQ(temporaryFiles(),
              std::vector<std::string>{"MirrelGorvan.cfg." + std::to_string(game) + ".tmp"});
    runConfigurationStep();
    EXPECT_EQ(readBytes(kFile), kUserLayout);
    EXPECT_TRUE(temporaryFiles().empty());
}
#endif

}  // namespace
}  // namespace mirrel

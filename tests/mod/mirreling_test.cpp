#include "mod/mirreling.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/version.h"
#include "log/log_line.h"
#include "testbed/loader/loader_control.h"
#include "tests/support/console_capture.h"
#include "tests/support/loader_log.h"

namespace {

using ::testing::ElementsAre;

// Records every loader call the module makes, and what reached the console and log file.
class LoaderCalls : public ::testing::Test {
  protected:
    void SetUp() override { testbed::loader::setCallJournal(&journal_); }

    // The loader holds a pointer to `journal_`, so it is withdrawn before the fixture is
    // destroyed. Clearing the subscriptions keeps a handler that captured a test's local variable
    // from being fired by a later test.
    void TearDown() override {
        testbed::loader::setCallJournal(nullptr);
        testbed::loader::clearSubscriptions();
    }

    std::vector<std::string> journal_;
    mirrel::test::LoaderLog log_;
    mirrel::test::ConsoleCapture console_;
};

TEST_F(LoaderCalls, LogLineMakesTheLoaderCallsInOrder) {
    mirrel::writeModLogLine("Header", "a message");
    EXPECT_THAT(journal_, ElementsAre("writeHeader Header 3", "setConsoleColor 9", "log 3",
                                      "setConsoleColor 14"));
    EXPECT_EQ(console_.text(), "[Header] a message\n");
    EXPECT_EQ(log_.text(), "[Header] a message\n");
}

TEST_F(LoaderCalls, SetupSubscribesThreeHandlersThenWritesOneFinishedLine) {
    testbed::loader::adoptMod(new mirrel::Mirreling(mirrel::makeModInfo()));
    std::vector<std::string> subscriptions;
    std::size_t lastSubscription = 0;
    for (std::size_t i = 0; i < journal_.size(); ++i) {
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        if (journal_[i].rfind("subscribe ", 0) == 0) {
            subscriptions.push_back(journal_[i]);
            lastSubscription = i;
        }
    }
    EXPECT_THAT(subscriptions,
                ElementsAre("subscribe BeginPlay", "subscribe InputKey", "subscribe Tick"));
    // After the subscriptions: exactly one line, the final one.
    std::vector<std::string> after(journal_.begin() + static_cast<long>(lastSubscription) + 1,
                                   journal_.end());
    EXPECT_THAT(after, ElementsAre("writeHeader MirrelGorvan 3", "setConsoleColor 9", "log 3",
                                   "setConsoleColor 14"));
    const std::string console = console_.text();
    EXPECT_TRUE(console.ends_with("[MirrelGorvan] Finished MirrelGorvan setup!\n")) << console;

    // Leaves only the unloading calls to compare. The cleanup line has to be written before the
    // "Mod::~Mod" entry.
    journal_.clear();
    testbed::loader::unloadMod();
    EXPECT_THAT(journal_, ElementsAre("writeHeader MirrelGorvan 3", "setConsoleColor 9", "log 3",
                                      "setConsoleColor 14", "Mod::~Mod"));
    const std::string log = log_.text();
    EXPECT_TRUE(
        log.ends_with("[MirrelGorvan] Finished MirrelGorvan setup!\n"
                      "[MirrelGorvan] MirrelGorvan finished cleanup!\n"))
        << log;
}

// The handlers hold the mod and run the library's code: a careful loader drops them with the
// mod, and only them.
TEST_F(LoaderCalls, DestroyingTheModDropsItsHandlersOnly) {
    int othersTicks = 0;
    // Subscribed directly and not through the mod, so it stands for a handler that unloading must
    // leave in place.
    SML::HookInvoker<SML::Objects::UWorld::Tick>::subscribe(
        [&othersTicks](auto*, auto*, auto, float) { ++othersTicks; });
    testbed::loader::adoptMod(new mirrel::Mirreling(mirrel::makeModInfo()));
    testbed::loader::unloadMod();
    // Drops the entries of setup and cleanup, so anything found below comes from a handler that
    // outlived the mod.
    journal_.clear();
    testbed::loader::fireBeginPlay(nullptr);
    testbed::loader::fireWorldTick(0.1f);
    // The module's begin-play handler would have logged and asked for the character.
    EXPECT_TRUE(journal_.empty()) << journal_.front();
    EXPECT_EQ(othersTicks, 1);
}

// The mod is a local that no adoptMod call receives. The journal is cleared after construction but
// the console is not, so the constructor must print nothing either. The destructor runs after the
// checks and cannot disturb them.
TEST_F(LoaderCalls, SecondStepHasNoEffect) {
    mirrel::Mirreling mod(mirrel::makeModInfo());
    journal_.clear();
    mod.secondStep();
    EXPECT_TRUE(journal_.empty());
    EXPECT_EQ(console_.text(), "");
}

TEST(ModDescriptor, CarriesTheModsValues) {
    const SML::Mod::Mod::Info info = mirrel::makeModInfo();
    EXPECT_EQ(info.loaderVersion, "1.0.2");
    EXPECT_EQ(info.name, "MirrelGorvan");
    // The project's version, and for this release that is 1.0.0.
    EXPECT_EQ(info.version, mirrel::kProjectVersion);
    EXPECT_EQ(info.version, "1.0.0");
    EXPECT_EQ(info.description, "Mod that makes it possible to change the size of the player.");
    EXPECT_EQ(info.authors, "Tobrenwick");
    EXPECT_TRUE(info.dependencies.empty());
}

}  // namespace

// The two sprint replacements are one transaction: with one of the game's sprint functions
// missing, neither is replaced, and the present one keeps running the game's own body. A
// game without them is no fault to report: nothing is logged.
#include <gtest/gtest.h>

#include <atomic>
#include <string_view>
#include <vector>

#include "size/size_state.h"
#include "size/sprint_intercept.h"
#include "testbed/game/sprint_functions.h"
#include "tests/support/console_capture.h"

#if !defined(_WIN32)
#include "testbed/engine/testbed_engine.h"
#include "testbed/win32/win32_standin.h"
#endif

namespace mirrel::test {
namespace {

namespace game = testbed::game;

struct OneSymbolCase {
    const char* presentSymbol;
    game::SprintFunction (*present)();
};

// On Windows an executable's exports are fixed at link time: each program of this test
// exports one of the two, named by MIRREL_EXPORTED_SPRINT_SYMBOL, and runs that case.
std::vector<OneSymbolCase> casesOfThisProgram() {
    const OneSymbolCase all[] = {
        {"AFGCharacterPlayer::SprintPressed", &game::sprintPressedFunction},
        {"AFGCharacterPlayer::SprintReleased", &game::sprintReleasedFunction},
    };
    std::vector<OneSymbolCase> cases;
    for (const auto& c : all) {
#if defined(_WIN32)
        if (std::string_view(c.presentSymbol) != MIRREL_EXPORTED_SPRINT_SYMBOL) continue;
#endif
        cases.push_back(c);
    }
    return cases;
}

TEST(SprintTransaction, OneMissingFunctionLeavesBothToTheGame) {
    const auto cases = casesOfThisProgram();
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.presentSymbol);
#if !defined(_WIN32)
        // The game's image, offering only the one function.
        testbed::ScratchImage image(0x1000);
        image.installAsMainImage();
        testbed::win32::clearSymbols();
        testbed::win32::publishSymbol(c.presentSymbol, reinterpret_cast<void*>(c.present()));
#endif
        sizeState = SizeState{};
        game::sprintPressedBodyRuns = 0;
        game::sprintReleasedBodyRuns = 0;

        {
            ConsoleCapture console;
            installSprintReplacement();
            EXPECT_EQ(console.text(), "");
        }

        alignas(8) unsigned char someone[16] = {};
        auto* character = reinterpret_cast<host::EngineObject*>(someone);
        game::sprintPressedFunction()(character);
        EXPECT_EQ(game::sprintPressedBodyRuns, 1);
        EXPECT_TRUE(game::gameSprinting);
        game::sprintReleasedFunction()(character);
        EXPECT_EQ(game::sprintReleasedBodyRuns, 1);
        EXPECT_FALSE(game::gameSprinting);
        EXPECT_FALSE(sizeState.sprintHeld);
        EXPECT_FALSE(sizeState.transitionPending);
#if !defined(_WIN32)
        testbed::win32::clearSymbols();
#endif
    }
}

}  // namespace
}  // namespace mirrel::test

// A process that provides nothing of what only a game can tell: no main image, no keys, no
// symbol service. The module's features that need them stay inert, as without a game.
#include <gtest/gtest.h>

#include <string>

#include "engine/pattern_scan.h"
#include "host/game_providers.h"
#include "host/key_state.h"
#include "host/main_image.h"
#include "intercept/detours.h"
#include "size/sprint_intercept.h"
#include "tests/support/console_capture.h"

namespace {

using mirrel::test::ConsoleCapture;

TEST(GameProvidersAbsent, TheProcessExportsNone) {
    for (const char* name :
         {host::provider::kMainImage, host::provider::kKeyState, host::provider::kSymbol}) {
        EXPECT_EQ(host::provider::find(name), nullptr) << name;
    }
}

TEST(GameProvidersAbsent, NoMainImageLeavesTheEngineTablesUnfoundWithTheUsualLine) {
    EXPECT_FALSE(host::mainImage().has_value());
    ConsoleCapture log;
    mirrel::locateEngineTables();
    EXPECT_FALSE(mirrel::engineTablesLocated());
    EXPECT_EQ(log.count("Engine tables not found in the game image: the size feature is inactive"),
              1)
        << log.text();
}

TEST(GameProvidersAbsent, NoKeyIsEverDown) {
    for (int key : {0, int{'G'}, int{'H'}, 0x10, 255, -1, 256}) {
        EXPECT_FALSE(host::keyDownOrPressed(key)) << key;
    }
}

TEST(GameProvidersAbsent, NoFunctionIsFound) {
    EXPECT_EQ(DetourFindFunction(mirrel::kGameModule, "AFGCharacterPlayer::SprintPressed"),
              nullptr);
    EXPECT_EQ(DetourFindFunction(nullptr, nullptr), nullptr);
}

// A game without the functions is not the module's fault: nothing is replaced or said.
TEST(GameProvidersAbsent, TheSprintReplacementFindsNothingAndSaysNothing) {
    ConsoleCapture log;
    mirrel::installSprintReplacement();
    EXPECT_EQ(mirrel::removeSprintReplacement(), kDetourNoError);
    EXPECT_EQ(log.text(), "");
}

}  // namespace

// A module in a testbed engine: the engine's tables found, a character captured, and the
// loader's hooks subscribed, as after a real set-up and begin-play.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine_testing.h"
#include "engine/pattern_scan.h"
#include "size/size_control.h"
#include "size/size_state.h"
#include "testbed/engine/testbed_engine.h"
#include "testbed/game/game_platform.h"
#include "testbed/loader/loader_control.h"
#include "tests/support/line_ends.h"

namespace mirrel::testing {

class SizeControlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sizeState = SizeState{};
        resetEngineAccessForTesting();
        engine_.installAsMainImage();
        locateEngineTables();
        ASSERT_TRUE(engineTablesLocated());
        testbed::loader::clearSubscriptions();
        testbed::loader::setPlayerCharacter(nullptr);
    }

    void TearDown() override {
        releaseKey(kShrinkKey);
        releaseKey(kGrowKey);
        testbed::loader::setPlayerCharacter(nullptr);
    }

    // Spawns a character, makes it the player's and lets the module capture it.
    host::EngineObject* beginPlay() {
        if (engine_.character() == nullptr) engine_.spawnCharacter();
        testbed::loader::setPlayerCharacter(
            reinterpret_cast<SDK::AFGCharacterPlayer*>(engine_.character()));
        onBeginPlay(nullptr, nullptr);
        return engine_.character();
    }

    static void holdKey(int key) { testbed::game::setKeyDown(key, true); }
    static void releaseKey(int key) { testbed::game::setKeyDown(key, false); }

    static bool inputEvent() {
        return onInputKey(nullptr, nullptr, SML::Objects::FKey{"W"},
                          SML::Objects::InputEvent::Pressed, 1.0f, false);
    }

    // One world tick; returns the module's console lines written during it.
    std::vector<std::string> tick(float seconds) {
        ::testing::internal::CaptureStdout();
        onWorldTick(nullptr, nullptr, SML::Objects::ELevelTick::All, seconds);
        const std::string out = withLfLineEnds(::testing::internal::GetCapturedStdout());
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
            lines.push_back(out.substr(start, end - start));
        }
        return lines;
    }

    static std::string console() {
        return withLfLineEnds(::testing::internal::GetCapturedStdout());
    }

    testbed::TestbedEngine engine_;
};

}  // namespace mirrel::testing

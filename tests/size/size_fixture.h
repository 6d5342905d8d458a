// A module in a testbed engine: the engine's tables found, a character captured, and the
// loader's hooks subscribed, as after a real set-up and begin-play.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "size/size_control.h"
#include "size/size_state.h"
#include "testbed/game/game_platform.h"
#include "testbed/loader/loader_control.h"
#include "tests/support/console_capture.h"
#include "tests/support/engine_fixture.h"

namespace mirrel::test {

class SizeControlTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        sizeState = SizeState{};
        start();
        testbed::loader::clearSubscriptions();
        testbed::loader::setPlayerCharacter(nullptr);
    }

    void TearDown() override {
        releaseKey(kShrinkKey);
        releaseKey(kGrowKey);
        testbed::loader::setPlayerCharacter(nullptr);
        EngineTest::TearDown();
    }

    // Spawns a character, makes it the player's and lets the module capture it.
    host::EngineObject* beginPlay() {
        if (engine->character() == nullptr) engine->spawnCharacter();
        testbed::loader::setPlayerCharacter(
            reinterpret_cast<SDK::AFGCharacterPlayer*>(engine->character()));
        onBeginPlay(nullptr, nullptr);
        return engine->character();
    }

    static void holdKey(int key) { testbed::game::setKeyDown(key, true); }
    static void releaseKey(int key) { testbed::game::setKeyDown(key, false); }

    static bool inputEvent() {
        return onInputKey(nullptr, nullptr, SML::Objects::FKey{"W"},
                          SML::Objects::InputEvent::Pressed, 1.0f, false);
    }

    // One world tick; returns the module's console lines written during it.
    static std::vector<std::string> tick(float seconds) {
        ConsoleCapture console;
        onWorldTick(nullptr, nullptr, SML::Objects::ELevelTick::All, seconds);
        return console.lines();
    }
};

}  // namespace mirrel::test

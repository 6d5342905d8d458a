#include "testbed/game/sprint_functions.h"

namespace testbed::game {

std::atomic<int> sprintPressedBodyRuns{0};
std::atomic<int> sprintReleasedBodyRuns{0};
std::atomic<bool> gameSprinting{false};

}  // namespace testbed::game

// Exported on Windows under the game's symbol names (game_exports.def); published to the
// symbol service on Linux. Not inlined and long enough that their start can be patched.
extern "C" __attribute__((noinline, used)) void testbedSprintPressed(
    host::EngineObject* character) {
    testbed::game::sprintPressedBodyRuns.fetch_add(1);
    testbed::game::gameSprinting.store(character != nullptr);
}

extern "C" __attribute__((noinline, used)) void testbedSprintReleased(host::EngineObject*) {
    testbed::game::sprintReleasedBodyRuns.fetch_add(1);
    testbed::game::gameSprinting.store(false);
}

namespace testbed::game {

// Through a volatile pointer, so that no call site is inlined or bypasses a patched start.
SprintFunction sprintPressedFunction() {
    static SprintFunction volatile function = &testbedSprintPressed;
    return function;
}

SprintFunction sprintReleasedFunction() {
    static SprintFunction volatile function = &testbedSprintReleased;
    return function;
}

}  // namespace testbed::game

#include "testbed/game/sprint_functions.h"

#include "host/compiler.h"
#include "host/detours.h"

namespace testbed::game {

std::atomic<int> sprintPressedBodyRuns{0};
std::atomic<int> sprintReleasedBodyRuns{0};
std::atomic<bool> gameSprinting{false};

}  // namespace testbed::game

// Exported on Windows under the game's symbol names (game_exports.def); published to the
// symbol service on Linux. Not inlined and long enough that their start can be patched.
extern "C" MIRREL_NOINLINE void testbedSprintPressed(host::EngineObject* character) {
    testbed::game::sprintPressedBodyRuns.fetch_add(1);
    testbed::game::gameSprinting.store(character != nullptr);
}

extern "C" MIRREL_NOINLINE void testbedSprintReleased(host::EngineObject*) {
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

namespace testbed::game {

const char* sprintReplacementRefusal() {
    void* pressed = reinterpret_cast<void*>(sprintPressedFunction());
    void* released = reinterpret_cast<void*>(sprintReleasedFunction());
    // Any other function will do as the replacement: it never gets in place.
    void* stand = reinterpret_cast<void*>(&sprintReplacementRefusal);
    if (DetourTransactionBegin() != kDetourNoError) return nullptr;
    DetourResult result = DetourAttach(&pressed, stand);
    if (result == kDetourNoError) result = DetourAttach(&released, stand);
    DetourTransactionAbort();
    return result == kDetourNoError ? nullptr : intercept::errorText(result);
}

}  // namespace testbed::game

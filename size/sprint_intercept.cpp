#include "size/sprint_intercept.h"

#include "host/detours.h"
#include "size/size_state.h"

namespace mirrel {

namespace {
constexpr const char* kGameModule = "FactoryGame-Win64-Shipping.exe";
}

void installSprintReplacement() {
    void* pressed = DetourFindFunction(kGameModule, "AFGCharacterPlayer::SprintPressed");
    void* released = DetourFindFunction(kGameModule, "AFGCharacterPlayer::SprintReleased");
    // All or nothing: a missing symbol fails its attach and the commit keeps the game's own
    // functions. The ways back into the originals are dropped on purpose: the game's sprint
    // bodies never run again.
    DetourTransactionBegin();
    DetourAttach(&pressed, reinterpret_cast<void*>(&onSprintPressed));
    DetourAttach(&released, reinterpret_cast<void*>(&onSprintReleased));
    DetourTransactionCommit();
}

void onSprintPressed(void*) {
    sizeState.sprintHeld = true;
    sizeState.transitionPending = true;
}

void onSprintReleased(void*) {
    sizeState.sprintHeld = false;
    sizeState.transitionPending = true;
}

}  // namespace mirrel

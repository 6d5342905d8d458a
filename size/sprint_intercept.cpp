#include "size/sprint_intercept.h"

#include "host/detours.h"
#include "size/size_state.h"

namespace mirrel {

namespace {
// The ways back into the game's functions. They only serve to remove the replacements: the
// game's sprint bodies never run while the module is loaded. Plain pointers, so that no
// destructor of theirs can run before the removal that needs them.
void* pressedWayBack = nullptr;
void* releasedWayBack = nullptr;
}  // namespace

void installSprintReplacement() {
    if (pressedWayBack != nullptr) return;
    void* pressed = DetourFindFunction(kGameModule, kSprintPressedSymbol);
    void* released = DetourFindFunction(kGameModule, kSprintReleasedSymbol);
    // All or nothing: a missing symbol fails its attach and the commit keeps the game's own
    // functions.
    DetourTransactionBegin();
    DetourAttach(&pressed, reinterpret_cast<void*>(&onSprintPressed));
    DetourAttach(&released, reinterpret_cast<void*>(&onSprintReleased));
    if (DetourTransactionCommit() == kDetourNoError) {
        pressedWayBack = pressed;
        releasedWayBack = released;
    }
}

void removeSprintReplacement() {
    if (pressedWayBack == nullptr) return;
    void* pressed = pressedWayBack;
    void* released = releasedWayBack;
    DetourTransactionBegin();
    DetourDetach(&pressed, reinterpret_cast<void*>(&onSprintPressed));
    DetourDetach(&released, reinterpret_cast<void*>(&onSprintReleased));
    // Should the removal fail, the replacements stay: their ways back are kept for a later
    // try, and the game's functions still lead somewhere valid while the library is loaded.
    if (DetourTransactionCommit() == kDetourNoError) {
        pressedWayBack = nullptr;
        releasedWayBack = nullptr;
    }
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

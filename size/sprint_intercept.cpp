#include "size/sprint_intercept.h"

#include <string>

#include "host/library_pin.h"
#include "intercept/detours.h"
#include "log/log_line.h"
#include "size/size_state.h"

namespace mirrel {

namespace {
// The ways back into the game's functions. They only serve to remove the replacements: the
// game's sprint bodies never run while the module is loaded. Plain pointers, so that no
// destructor of theirs can run before the removal that needs them.
void* pressedWayBack = nullptr;
void* releasedWayBack = nullptr;
// Once pinned, the library's unload code runs only as the process ends: nothing to give back.
bool libraryPinned = false;
}  // namespace

void installSprintReplacement() {
    if (pressedWayBack != nullptr) return;
    void* pressed = DetourFindFunction(kGameModule, kSprintPressedSymbol);
    void* released = DetourFindFunction(kGameModule, kSprintReleasedSymbol);
    // All or nothing: a missing symbol fails its attach and the commit keeps the game's own
    // functions.
    const bool bothFound = pressed != nullptr && released != nullptr;
    DetourTransactionBegin();
    DetourAttach(&pressed, reinterpret_cast<void*>(&onSprintPressed));
    DetourAttach(&released, reinterpret_cast<void*>(&onSprintReleased));
    const DetourResult result = DetourTransactionCommit();
    if (result == kDetourNoError) {
        pressedWayBack = pressed;
        releasedWayBack = released;
        return;
    }
    // A game without the functions is not the module's fault and goes unsaid; functions
    // found and not replaced (a thread that could not be stopped) are, as a failed removal is.
    if (bothFound) {
        logLine(std::string("The game's sprint functions cannot be replaced, so sprinting "
                            "stays the game's own: ") +
                intercept::errorText(result));
    }
}

DetourResult removeSprintReplacement() {
    if (pressedWayBack == nullptr) return kDetourNoError;
    void* pressed = pressedWayBack;
    void* released = releasedWayBack;
    DetourTransactionBegin();
    DetourDetach(&pressed, reinterpret_cast<void*>(&onSprintPressed));
    DetourDetach(&released, reinterpret_cast<void*>(&onSprintReleased));
    // Should the removal fail, the replacements stay: their ways back are kept for a later
    // try, and the game's functions still lead somewhere valid while the library is loaded.
    const DetourResult result = DetourTransactionCommit();
    if (result == kDetourNoError) {
        pressedWayBack = nullptr;
        releasedWayBack = nullptr;
    }
    return result;
}

void releaseSprintReplacement() {
    const DetourResult result = removeSprintReplacement();
    if (result == kDetourNoError) return;
    // Said once per library: a loader that destroys and creates the mod again meets the same
    // refusal each time, and the library is pinned already.
    if (libraryPinned) return;
    libraryPinned = host::pinOwnLibrary();
    logLine(std::string("The game's sprint functions cannot be given back, ") +
            (libraryPinned ? "so the library stays loaded: "
                           : "and the library cannot be kept loaded: ") +
            intercept::errorText(result));
}

SprintReplacementRemoval::~SprintReplacementRemoval() {
    if (libraryPinned) return;
    const DetourResult result = removeSprintReplacement();
    if (result != kDetourNoError) {
        logLine(std::string("The game's sprint functions cannot be given back as the library "
                            "is unloaded: ") +
                intercept::errorText(result));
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

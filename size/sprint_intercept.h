#pragma once

#include "intercept/detours.h"

namespace mirrel {

// The game's executable and its two sprint functions, as the module looks them up: in the
// exports first, then in the debug symbols.
inline constexpr const char* kGameModule = "FactoryGame-Win64-Shipping.exe";
inline constexpr const char* kSprintPressedSymbol = "AFGCharacterPlayer::SprintPressed";
inline constexpr const char* kSprintReleasedSymbol = "AFGCharacterPlayer::SprintReleased";

// Replaces the game's sprint-pressed and sprint-released functions, both or neither. When
// both are found and the replacement fails, one log line says why.
void installSprintReplacement();
// Puts the game's own functions back, both or neither; nothing happens (and no error) if
// they are not replaced. Returns the interception library's result.
DetourResult removeSprintReplacement();

// Called when the mod is destroyed, the last moment before the loader may unload the
// library: gives the game back its own functions or, when they cannot be taken back (another
// mod patched over ours, a thread that cannot be stopped), pins the library so that they
// keep leading into live code, and logs one line saying why.
void releaseSprintReplacement();

// Removes the replacements when destroyed: the module's start-up unit holds one, for a
// library unloaded without its mod having been destroyed. That late, a failed removal can no
// longer keep the library; it is logged.
struct SprintReplacementRemoval {
    SprintReplacementRemoval() = default;
    SprintReplacementRemoval(const SprintReplacementRemoval&) = delete;
    SprintReplacementRemoval& operator=(const SprintReplacementRemoval&) = delete;
    ~SprintReplacementRemoval();
};

// The replacements: the game's character arrives as the only argument and is not needed.
void onSprintPressed(void* character);
void onSprintReleased(void* character);

}  // namespace mirrel

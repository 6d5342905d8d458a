#pragma once

namespace mirrel {

// The game's executable and its two sprint functions, as the module looks them up: in the
// exports first, then in the debug symbols.
inline constexpr const char* kGameModule = "FactoryGame-Win64-Shipping.exe";
inline constexpr const char* kSprintPressedSymbol = "AFGCharacterPlayer::SprintPressed";
inline constexpr const char* kSprintReleasedSymbol = "AFGCharacterPlayer::SprintReleased";

// Replaces the game's sprint-pressed and sprint-released functions, both or neither.
void installSprintReplacement();
// Puts the game's own functions back, both or neither; nothing happens if they are not
// replaced.
void removeSprintReplacement();

// Removes the replacements when destroyed. The module's start-up unit holds one, so the
// library's unload gives the game back its own functions before their replacements' code
// goes away with the library.
struct SprintReplacementRemoval {
    SprintReplacementRemoval() = default;
    SprintReplacementRemoval(const SprintReplacementRemoval&) = delete;
    SprintReplacementRemoval& operator=(const SprintReplacementRemoval&) = delete;
    ~SprintReplacementRemoval() { removeSprintReplacement(); }
};

// The replacements: the game's character arrives as the only argument and is not needed.
void onSprintPressed(void* character);
void onSprintReleased(void* character);

}  // namespace mirrel

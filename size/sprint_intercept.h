#pragma once

namespace mirrel {

// Replaces the game's sprint-pressed and sprint-released functions for good.
void installSprintReplacement();

// The replacements: the game's character arrives as the only argument and is not needed.
void onSprintPressed(void* character);
void onSprintReleased(void* character);

}  // namespace mirrel

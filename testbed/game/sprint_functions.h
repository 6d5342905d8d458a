// The stand-in game's own sprint functions: real functions that the module replaces. Each
// counts the runs of its own body, so a session can tell whether the original still runs.
#pragma once

#include <atomic>

#include "host/engine_layout.h"

namespace testbed::game {

extern std::atomic<int> sprintPressedBodyRuns;
extern std::atomic<int> sprintReleasedBodyRuns;
// What the game itself believes about sprinting (changed only by its own bodies).
extern std::atomic<bool> gameSprinting;

using SprintFunction = void (*)(host::EngineObject* character);
SprintFunction sprintPressedFunction();
SprintFunction sprintReleasedFunction();

}  // namespace testbed::game

namespace testbed::game {

// What the interception library says when asked to replace the two sprint functions, or
// null when it would. Nothing is replaced: the question is put in a transaction that is
// dropped.
const char* sprintReplacementRefusal();

}  // namespace testbed::game

namespace testbed::game {

// A second mod, with its own copy of the interception library, hooks both sprint functions
// on top of whatever is in place; its hooks count their runs and call on. Returns what the
// interception library refused, or null.
const char* patchOverSprint();
extern std::atomic<int> secondModHookRuns;

}  // namespace testbed::game

namespace testbed::game {

// A function of the game that has nothing to do with sprinting, which another library of the
// process patches before the module loads: FGameJump, with C names so that any symbol
// session finds it by that name. patchUnrelatedFunction returns what was refused, or null;
// unrelatedPatchWorks calls the function and says whether the other library's hook ran and
// then the game's body.
const char* patchUnrelatedFunction();
bool unrelatedPatchWorks();

}  // namespace testbed::game

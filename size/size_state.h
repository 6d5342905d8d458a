#pragma once

#include <iterator>

#include "host/engine_layout.h"

namespace mirrel {

// The eight movement values of the character at capture, named after their offsets in the
// movement component and declared in the order of host::layout::kMovementFields.
struct BaseMovementValues {
#define MIRREL_SAVED_VALUE(hex, role) float saved##hex = 0.0f;
    HOST_MOVEMENT_FIELDS(MIRREL_SAVED_VALUE)
#undef MIRREL_SAVED_VALUE
};

// Where the value of each entry of host::layout::kMovementFields is kept, entry by entry.
inline constexpr float BaseMovementValues::*kSavedValues[] = {
#define MIRREL_SAVED_MEMBER(hex, role) &BaseMovementValues::saved##hex,
    HOST_MOVEMENT_FIELDS(MIRREL_SAVED_MEMBER)
#undef MIRREL_SAVED_MEMBER
};
static_assert(std::size(kSavedValues) == std::size(host::layout::kMovementFields));

struct SizeState {
    float currentScale = 1.0f;
    float targetScale = 1.0f;
    float snapTolerance = 0.01f;
    float approachRate = 0.8f;
    bool transitionPending = false;
    bool sprintHeld = false;
    host::EngineObject* character = nullptr;
    BaseMovementValues base;
    // Where `base` was read from, and what its eight fields held since: the values read, or
    // the ones the module last wrote. A begin-play that finds the same character and
    // component still holding these already carries the size, so its values must not
    // become the base a second time. The values tell a new character that the engine put
    // at a freed one's address from the old one.
    host::EngineObject* baseCharacter = nullptr;
    host::EngineObject* baseMovement = nullptr;
    BaseMovementValues applied;
};

inline bool operator==(const BaseMovementValues& a, const BaseMovementValues& b) {
    for (const auto value : kSavedValues) {
        if (a.*value != b.*value) return false;
    }
    return true;
}

// Shared by the hook handlers and the sprint replacement, which the game calls from its
// own threads; plain data, no lock.
extern SizeState sizeState;

}  // namespace mirrel

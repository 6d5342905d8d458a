#pragma once

#include "host/engine_layout.h"

namespace mirrel {

// The eight movement values of the character at capture, named after their offsets in the
// movement component.
struct BaseMovementValues {
    float saved1EC = 0.0f;
    float saved248 = 0.0f;
    float saved19C = 0.0f;
    float saved1E4 = 0.0f;
    float saved1DC = 0.0f;
    float saved1E0 = 0.0f;
    float saved1A0 = 0.0f;
    float saved198 = 0.0f;
};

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
    return a.saved1EC == b.saved1EC && a.saved248 == b.saved248 && a.saved19C == b.saved19C &&
           a.saved1E4 == b.saved1E4 && a.saved1DC == b.saved1DC && a.saved1E0 == b.saved1E0 &&
           a.saved1A0 == b.saved1A0 && a.saved198 == b.saved198;
}

// Shared by the hook handlers and the sprint replacement, which the game calls from its
// own threads; plain data, no lock.
extern SizeState sizeState;

}  // namespace mirrel

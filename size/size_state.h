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
};

// Shared by the hook handlers and the sprint replacement, which the game calls from its
// own threads; plain data, no lock.
extern SizeState sizeState;

}  // namespace mirrel

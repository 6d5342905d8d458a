#include "size/size_control.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "engine/pattern_scan.h"
#include "engine/reflected_calls.h"
#include "host/engine_layout.h"
#include "host/key_state.h"
#include "log/log_line.h"
#include "size/size_state.h"
#include "size/size_transition.h"

namespace mirrel {

namespace {

using host::EngineObject;
namespace layout = host::layout;

EngineObject* currentPlayerCharacter() {
    return reinterpret_cast<EngineObject*>(SML::Mod::Functions::getPlayerCharacter());
}

EngineObject* movementComponentOf(EngineObject* character) {
    return host::readField<EngineObject*>(character, layout::kMovementComponent);
}

void applyHotkey(int virtualKey, float factor) {
    // Any answer counts: down now, or pressed since the last query.
    if (!host::keyDownOrPressed(virtualKey)) return;
    float target = sizeState.targetScale * factor;
    if (target < kMinScale) target = kMinScale;
    if (!(target < kMaxScale)) target = kMaxScale;
    sizeState.targetScale = target;
    sizeState.transitionPending = true;
}

BaseMovementValues readMovementValues(const EngineObject* movement) {
    BaseMovementValues values;
    for (std::size_t i = 0; i < std::size(layout::kMovementFields); ++i) {
        values.*kSavedValues[i] =
            host::readField<float>(movement, layout::kMovementFields[i].offset);
    }
    return values;
}

}  // namespace

void onBeginPlay(SML::Mod::Functions::ModReturns*, SML::Objects::AFGPlayerController*) {
    logLine("Got Player");
    EngineObject* character = currentPlayerCharacter();
    sizeState.character = character;
    // No character or no movement component yet: nothing to capture, and the tick will not
    // act until one is there.
    if (character == nullptr) return;
    EngineObject* movement = movementComponentOf(character);
    if (movement == nullptr) return;
    const BaseMovementValues current = readMovementValues(movement);
    if (character == sizeState.baseCharacter && movement == sizeState.baseMovement &&
        current == sizeState.applied)
        return;

    sizeState.baseCharacter = character;
    sizeState.baseMovement = movement;
    sizeState.base = current;
    sizeState.applied = current;
}

bool onInputKey(SML::Mod::Functions::ModReturns*, SML::Objects::PlayerInput*, SML::Objects::FKey,
                SML::Objects::InputEvent, float, bool) {
    applyHotkey(kShrinkKey, kShrinkFactor);
    applyHotkey(kGrowKey, kGrowFactor);
    return false;
}

void onWorldTick(SML::Mod::Functions::ModReturns*, SML::Objects::UWorld*, SML::Objects::ELevelTick,
                 float elapsedSeconds) {
    SizeState& state = sizeState;
    if (!state.transitionPending || state.character == nullptr) return;
    // A frame of unknown length says nothing about how far to move: the transition waits
    // for the next real one.
    if (!std::isfinite(elapsedSeconds)) return;
    // Without the engine's tables nothing here may touch engine memory.
    if (!engineTablesLocated()) return;
    // A character the game has destroyed since the capture is no longer the player's; the
    // transition waits for the next capture instead of writing into freed memory.
    if (currentPlayerCharacter() != state.character) return;

    const float s = advanceTransition(state, elapsedSeconds);
    SetActorScale3D(state.character, Vector3f{s, s, s});

    EngineObject* movement = movementComponentOf(state.character);
    if (movement == nullptr) return;

    const BaseMovementValues& base = state.base;
    const float scale = state.currentScale;
    // Only writes into the captured component count as what it holds.
    BaseMovementValues scratch;
    BaseMovementValues& applied = movement == state.baseMovement ? state.applied : scratch;
    for (std::size_t i = 0; i < std::size(layout::kMovementFields); ++i) {
        const layout::MovementField& field = layout::kMovementFields[i];
        float value = base.*kSavedValues[i] * scale;
        // Asked when its turn comes, so the ground query sees the fields written before it.
        if (field.role == layout::MovementRole::WalkingSpeed && state.sprintHeld) {
            value *= IsMovingOnGround(movement) ? kSprintFactor : kNeutralFactor;
        }
        host::writeField<float>(movement, field.offset, value);
        applied.*kSavedValues[i] = value;
    }

    const float vx = host::readField<float>(movement, layout::kVelocityX);
    const float vy = host::readField<float>(movement, layout::kVelocityY);
    const float vz = host::readField<float>(movement, layout::kVelocityZ);
    const float speed = std::sqrt(vx * vx + vy * vy + vz * vz);
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(speed));
    logLine(std::string("Speed: ") + text);
}

}  // namespace mirrel

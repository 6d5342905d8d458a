#include "size/size_control.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "engine/pattern_scan.h"
#include "engine/reflected_calls.h"
#include "host/engine_layout.h"
#include "host/win32.h"
#include "mod/log_line.h"
#include "size/size_state.h"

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
    if (GetAsyncKeyState(virtualKey) == 0) return;
    float target = sizeState.targetScale * factor;
    if (target < kMinScale) target = kMinScale;
    if (!(target < kMaxScale)) target = kMaxScale;
    sizeState.targetScale = target;
    sizeState.transitionPending = true;
}

void writeScaled(EngineObject* movement, std::size_t offset, float saved, float scale) {
    host::writeField<float>(movement, offset, saved * scale);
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

    BaseMovementValues& base = sizeState.base;
    base.saved1EC = host::readField<float>(movement, layout::kField1EC);
    base.saved248 = host::readField<float>(movement, layout::kField248);
    base.saved19C = host::readField<float>(movement, layout::kField19C);
    base.saved1E4 = host::readField<float>(movement, layout::kField1E4);
    base.saved1DC = host::readField<float>(movement, layout::kField1DC);
    base.saved1E0 = host::readField<float>(movement, layout::kField1E0);
    base.saved1A0 = host::readField<float>(movement, layout::kField1A0);
    base.saved198 = host::readField<float>(movement, layout::kField198);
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
    // Without the engine's tables nothing here may touch engine memory.
    if (!engineTablesLocated()) return;
    // A character the game has destroyed since the capture is no longer the player's; the
    // transition waits for the next capture instead of writing into freed memory.
    if (currentPlayerCharacter() != state.character) return;

    float s = state.currentScale +
              (state.targetScale - state.currentScale) * (state.approachRate * elapsedSeconds);
    state.currentScale = s;
    if (s >= state.targetScale - state.snapTolerance &&
        s <= state.targetScale + state.snapTolerance) {
        state.currentScale = state.targetScale;
        s = state.targetScale;
        state.transitionPending = false;
    }

    SetActorScale3D(state.character, Vector3f{s, s, s});

    EngineObject* movement = movementComponentOf(state.character);
    if (movement == nullptr) return;

    const BaseMovementValues& base = state.base;
    const float scale = state.currentScale;
    writeScaled(movement, layout::kField1EC, base.saved1EC, scale);
    writeScaled(movement, layout::kField248, base.saved248, scale);
    writeScaled(movement, layout::kField19C, base.saved19C, scale);
    writeScaled(movement, layout::kField1E4, base.saved1E4, scale);

    float factor = kNeutralFactor;
    if (state.sprintHeld) factor = IsMovingOnGround(movement) ? kSprintFactor : kNeutralFactor;
    host::writeField<float>(movement, layout::kField1DC, base.saved1DC * scale * factor);

    writeScaled(movement, layout::kField1E0, base.saved1E0, scale);
    writeScaled(movement, layout::kField1A0, base.saved1A0, scale);
    writeScaled(movement, layout::kField198, base.saved198, scale);

    const float vx = host::readField<float>(movement, layout::kVelocityX);
    const float vy = host::readField<float>(movement, layout::kVelocityY);
    const float vz = host::readField<float>(movement, layout::kVelocityZ);
    const float speed = std::sqrt(vx * vx + vy * vy + vz * vz);
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(speed));
    logLine(std::string("Speed: ") + text);
}

}  // namespace mirrel

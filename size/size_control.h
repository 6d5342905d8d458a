/*
 * Declares the key codes, step factors and scale limits for resizing, and the three handlers that
 * take begin-play, key input and world ticks from the mod loader.
 */
#pragma once

#include "host/sml.h"

namespace mirrel {

inline constexpr int kShrinkKey = 0x47;  // G
inline constexpr int kGrowKey = 0x48;    // H
inline constexpr float kShrinkFactor = 0.8f;
// The inverse of the shrink factor: a scale of 1 shrinks to 0.8 and grows back to 0.8 * 1.25 = 1.
inline constexpr float kGrowFactor = 1.25f;
inline constexpr float kMinScale = 0.1f;
inline constexpr float kMaxScale = 100.0f;
inline constexpr float kSprintFactor = 1.8f;
inline constexpr float kNeutralFactor = 1.0f;

void onBeginPlay(SML::Mod::Functions::ModReturns* returns,
                 SML::Objects::AFGPlayerController* controller);
bool onInputKey(SML::Mod::Functions::ModReturns* returns, SML::Objects::PlayerInput* input,
                SML::Objects::FKey key, SML::Objects::InputEvent event, float value, bool gamepad);
void onWorldTick(SML::Mod::Functions::ModReturns* returns, SML::Objects::UWorld* world,
                 SML::Objects::ELevelTick tickType, float elapsedSeconds);

}  // namespace mirrel

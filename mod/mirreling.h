#pragma once

#include "host/sml.h"

namespace mirrel {

// The loader version the descriptor declares.
inline constexpr const char* kLoaderVersion = "1.0.2";

// The mod object. All module state lives in module-wide objects, so this class adds no
// data members to the loader's base.
class Mirreling : public SML::Mod::Mod {
  public:
    // Starts the size feature afresh, as a newly loaded library does.
    explicit Mirreling(const Info& info);
    ~Mirreling() override;

    void setup() override;
    void secondStep() override;

    void onBeginPlay(SML::Mod::Functions::ModReturns* returns,
                     SML::Objects::AFGPlayerController* controller);
    bool onInputKey(SML::Mod::Functions::ModReturns* returns, SML::Objects::PlayerInput* input,
                    SML::Objects::FKey key, SML::Objects::InputEvent event, float value,
                    bool gamepad);
    void onWorldTick(SML::Mod::Functions::ModReturns* returns, SML::Objects::UWorld* world,
                     SML::Objects::ELevelTick tickType, float elapsedSeconds);
};

// The descriptor's values; the shared library's start-up builds its descriptor from them.
SML::Mod::Mod::Info makeModInfo();

}  // namespace mirrel

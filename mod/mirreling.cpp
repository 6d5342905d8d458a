#include "mod/mirreling.h"

#include <functional>
#include <string>

#include "engine/pattern_scan.h"
#include "host/version.h"
#include "log/log_line.h"
#include "size/size_control.h"
#include "size/size_state.h"
#include "size/sprint_intercept.h"

namespace mirrel {

static_assert(sizeof(Mirreling) == sizeof(SML::Mod::Mod), "Mirreling adds no data members");

SML::Mod::Mod::Info makeModInfo() {
    return SML::Mod::Mod::Info{
        .loaderVersion = kLoaderVersion,
        .name = kModName,
        .version = kProjectVersion,
        .description = "Mod that makes it possible to change the size of the player.",
        .authors = "Tobrenwick",
        .dependencies = {},
    };
}

Mirreling::Mirreling(const Info& info) : SML::Mod::Mod(info) {
    // A library that had to stay loaded keeps the last mod's size, target and capture; a
    // reloaded one starts from scratch. Each new mod starts from scratch, so both behave
    // alike. This runs on the loader's thread, the game's, like every handler that shares
    // the state; no hook of this mod is subscribed yet.
    sizeState = SizeState{};
}

void Mirreling::setup() {
    using SML::HookInvoker;
    using SML::Mod::Functions::ModReturns;
    namespace Objects = SML::Objects;
    // No step looks at an earlier one's outcome: each leaves the feature inert on failure.
    locateEngineTables();
    installSprintReplacement();
    HookInvoker<Objects::AFGPlayerController::BeginPlay>::subscribe(
        std::bind_front(&Mirreling::onBeginPlay, this));
    HookInvoker<Objects::PlayerInput::InputKey>::subscribe(
        [this](ModReturns* returns, Objects::PlayerInput* input, Objects::FKey key,
               Objects::InputEvent event, float value,
               bool gamepad) { return onInputKey(returns, input, key, event, value, gamepad); });
    HookInvoker<Objects::UWorld::Tick>::subscribe(
        [this](ModReturns* returns, Objects::UWorld* world, Objects::ELevelTick tickType,
               float elapsedSeconds) { onWorldTick(returns, world, tickType, elapsedSeconds); });
    logLine(std::string("Finished ") + kModName + " setup!");
}

void Mirreling::secondStep() {}

// The handlers' state is module-wide (SizeState), so the members only forward to it.
void Mirreling::onBeginPlay(SML::Mod::Functions::ModReturns* returns,
                            SML::Objects::AFGPlayerController* controller) {
    mirrel::onBeginPlay(returns, controller);
}

bool Mirreling::onInputKey(SML::Mod::Functions::ModReturns* returns,
                           SML::Objects::PlayerInput* input, SML::Objects::FKey key,
                           SML::Objects::InputEvent event, float value, bool gamepad) {
    return mirrel::onInputKey(returns, input, key, event, value, gamepad);
}

void Mirreling::onWorldTick(SML::Mod::Functions::ModReturns* returns, SML::Objects::UWorld* world,
                            SML::Objects::ELevelTick tickType, float elapsedSeconds) {
    mirrel::onWorldTick(returns, world, tickType, elapsedSeconds);
}

Mirreling::~Mirreling() {
    // The loader may unload the library right after: the game's sprint functions must not
    // lead into it by then. (The loader's interface has no way to drop the hook
    // subscriptions; a loader drops a destroyed mod's handlers itself.)
    releaseSprintReplacement();
    logLine(std::string(kModName) + " finished cleanup!");
}

}  // namespace mirrel

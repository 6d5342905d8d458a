#include "testbed/game/sprint_functions.h"

#include <cstring>

#include "host/compiler.h"
#include "intercept/detours.h"

namespace testbed::game {

std::atomic<int> sprintPressedBodyRuns{0};
std::atomic<int> sprintReleasedBodyRuns{0};
std::atomic<bool> gameSprinting{false};

}  // namespace testbed::game

// The game's own character class, as far as its sprint functions go. The module finds them
// by these names: among the executable's exports (game_exports.def), in its debug
// information (the build in withheld/), or through the symbol service on Linux. Not inlined
// and long enough that their start can be patched.
class AFGCharacterPlayer {
  public:
    MIRREL_NOINLINE void SprintPressed();
    MIRREL_NOINLINE void SprintReleased();
};

void AFGCharacterPlayer::SprintPressed() {
    testbed::game::sprintPressedBodyRuns.fetch_add(1);
    // Through a volatile: the language lets a compiler assume `this` is never null, but the
    // game may call with no character.
    const void* volatile character = this;
    testbed::game::gameSprinting.store(character != nullptr);
}

void AFGCharacterPlayer::SprintReleased() {
    testbed::game::sprintReleasedBodyRuns.fetch_add(1);
    testbed::game::gameSprinting.store(false);
}

namespace testbed::game {

namespace {
// The code address of a non-virtual member function, which both ABIs keep in the pointer's
// first word. The engine calls such a function with the object as its first argument, which
// is where both ABIs pass `this`.
SprintFunction codeAddress(void (AFGCharacterPlayer::*member)()) {
    SprintFunction address = nullptr;
    static_assert(sizeof member >= sizeof address);
    std::memcpy(&address, &member, sizeof address);
    return address;
}
}  // namespace

// Through a volatile pointer, so that no call site is inlined or bypasses a patched start.
SprintFunction sprintPressedFunction() {
    static SprintFunction volatile function = codeAddress(&AFGCharacterPlayer::SprintPressed);
    return function;
}

SprintFunction sprintReleasedFunction() {
    static SprintFunction volatile function = codeAddress(&AFGCharacterPlayer::SprintReleased);
    return function;
}

}  // namespace testbed::game

namespace testbed::game {

const char* sprintReplacementRefusal() {
    void* pressed = reinterpret_cast<void*>(sprintPressedFunction());
    void* released = reinterpret_cast<void*>(sprintReleasedFunction());
    // Any other function will do as the replacement: it never gets in place.
    void* stand = reinterpret_cast<void*>(&sprintReplacementRefusal);
    if (DetourTransactionBegin() != kDetourNoError) return nullptr;
    DetourResult result = DetourAttach(&pressed, stand);
    if (result == kDetourNoError) result = DetourAttach(&released, stand);
    DetourTransactionAbort();
    return result == kDetourNoError ? nullptr : intercept::errorText(result);
}

}  // namespace testbed::game

namespace testbed::game {

std::atomic<int> secondModHookRuns{0};

namespace {
SprintFunction pressedOnward = nullptr;
SprintFunction releasedOnward = nullptr;

void secondModPressed(host::EngineObject* character) {
    secondModHookRuns.fetch_add(1);
    pressedOnward(character);
}

void secondModReleased(host::EngineObject* character) {
    secondModHookRuns.fetch_add(1);
    releasedOnward(character);
}
}  // namespace

const char* patchOverSprint() {
    if (pressedOnward != nullptr) return "the second mod's hooks are in place already";
    void* pressed = reinterpret_cast<void*>(sprintPressedFunction());
    void* released = reinterpret_cast<void*>(sprintReleasedFunction());
    DetourTransactionBegin();
    DetourAttach(&pressed, reinterpret_cast<void*>(&secondModPressed));
    DetourAttach(&released, reinterpret_cast<void*>(&secondModReleased));
    const DetourResult result = DetourTransactionCommit();
    if (result != kDetourNoError) return intercept::errorText(result);
    pressedOnward = reinterpret_cast<SprintFunction>(pressed);
    releasedOnward = reinterpret_cast<SprintFunction>(released);
    return nullptr;
}

}  // namespace testbed::game

namespace {
std::atomic<int> jumpBodyRuns{0};
std::atomic<int> jumpHookRuns{0};
void (*jumpOnward)() = nullptr;

void otherLibraryJumpHook() {
    jumpHookRuns.fetch_add(1);
    jumpOnward();
}
}  // namespace

extern "C" MIRREL_NOINLINE void FGameJump() {
    jumpBodyRuns.fetch_add(1);
    // Long enough to be patched, and not folded into another function.
    static std::atomic<int> height{0};
    height.store(jumpBodyRuns.load() * 3 + 1);
}

namespace testbed::game {

const char* patchUnrelatedFunction() {
    void* target = reinterpret_cast<void*>(&FGameJump);
    DetourTransactionBegin();
    DetourAttach(&target, reinterpret_cast<void*>(&otherLibraryJumpHook));
    const DetourResult result = DetourTransactionCommit();
    if (result != kDetourNoError) return intercept::errorText(result);
    jumpOnward = reinterpret_cast<void (*)()>(target);
    return nullptr;
}

bool unrelatedPatchWorks() {
    static void (*volatile jump)() = &FGameJump;
    const int hooks = jumpHookRuns.load(), bodies = jumpBodyRuns.load();
    jump();
    return jumpHookRuns.load() == hooks + 1 && jumpBodyRuns.load() == bodies + 1;
}

}  // namespace testbed::game

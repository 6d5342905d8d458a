/*
 * Plays the mod loader for a library that is opened at run time. One LoaderState holds the mod,
 * its library, the subscribed handlers and the player character. loadMod opens the library,
 * creates the mod and hands it to adoptMod, whose setup call is where the mod can subscribe; the
 * fire functions then run the handlers in the order they were subscribed. unloadMod undoes this in
 * reverse: handlers, mod, library. Nothing here takes a lock.
 */
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>

#include "host/sml.h"
#include "testbed/loader/loader_control.h"
#include "testbed/loader/module_library.h"

namespace SML::Utility {
std::ofstream logFile;
}

namespace {

using BeginPlayHook = SML::HookInvoker<SML::Objects::AFGPlayerController::BeginPlay>;
using InputKeyHook = SML::HookInvoker<SML::Objects::PlayerInput::InputKey>;
using TickHook = SML::HookInvoker<SML::Objects::UWorld::Tick>;

// A hook handler and the mod that subscribed it: a mod's handlers are dropped with the mod,
// since they hold it and run its library's code.
template <typename Handler>
struct Subscription {
    // The mod that was stored when the handler was subscribed, and null before adoptMod has stored
    // one. Subscriptions therefore belong in setup, not in the mod's constructor.
    const SML::Mod::Mod* owner;
    Handler handler;
};

struct LoaderState {
    std::vector<Subscription<BeginPlayHook::Handler>> beginPlay;
    std::vector<Subscription<InputKeyHook::Handler>> inputKey;
    std::vector<Subscription<TickHook::Handler>> tick;
    SDK::AFGCharacterPlayer* character = nullptr;
    // Owned here although it is a raw pointer: unloadMod deletes it.
    SML::Mod::Mod* mod = nullptr;
    std::unique_ptr<testbed::ModuleLibrary> library;
    // Borrowed from the caller of setCallJournal, and null while nothing is recorded.
    std::vector<std::string>* journal = nullptr;
    // The log file is opened once: a log that cannot be opened is reported once, not on
    // every line.
    bool logFileTried = false;
    bool logFileUnopenable = false;
};

LoaderState& loaderState() {
    static LoaderState state;
    return state;
}

void note(const std::string& entry) {
    if (loaderState().journal != nullptr) loaderState().journal->push_back(entry);
}

template <typename Handler>
void dropOwnedBy(std::vector<Subscription<Handler>>& list, const SML::Mod::Mod* owner) {
    std::erase_if(list, [owner](const Subscription<Handler>& s) { return s.owner == owner; });
}

// Opens the default file only if no open has been tried, so a path given to openLogFile earlier
// wins, and a failed open is not repeated.
void ensureLogFile() {
    if (!loaderState().logFileTried) testbed::loader::openLogFile(testbed::loader::kLogFileName);
}

}  // namespace

namespace SML {

Mod::Mod::Mod(const Info& info) : info_(info) {
    note("Mod::Mod " + info_.name);
}
void Mod::Mod::setup() {}
void Mod::Mod::secondStep() {}
Mod::Mod::~Mod() {
    // A base destructor runs last, so this entry comes after whatever the mod's own destructor had
    // journalled.
    note("Mod::~Mod");
}

SDK::AFGCharacterPlayer* Mod::Functions::getPlayerCharacter() {
    note("getPlayerCharacter");
    return loaderState().character;
}

void HookInvoker<Objects::AFGPlayerController::BeginPlay>::subscribe(Handler handler) {
    note("subscribe BeginPlay");
    loaderState().beginPlay.push_back({loaderState().mod, std::move(handler)});
}
void HookInvoker<Objects::PlayerInput::InputKey>::subscribe(Handler handler) {
    note("subscribe InputKey");
    loaderState().inputKey.push_back({loaderState().mod, std::move(handler)});
}
void HookInvoker<Objects::UWorld::Tick>::subscribe(Handler handler) {
    note("subscribe Tick");
    loaderState().tick.push_back({loaderState().mod, std::move(handler)});
}

namespace Utility {

// Leaves the line open, with no newline, on both outputs. If the log file could not be opened, its
// stream is in a failed state and drops the text, while the console still gets it.
void writeHeader(std::string header, LogType type) {
    note("writeHeader " + header + " " + std::to_string(static_cast<int>(type)));
    ensureLogFile();
    std::cout << '[' << header << "] ";
    logFile << '[' << header << "] ";
}

void setConsoleColor(ConsoleColor color) {
    note("setConsoleColor " + std::to_string(static_cast<int>(color)));
    testbed::applyConsoleColor(static_cast<int>(color));
}

void log(LogType type) {
    // The type adds nothing visible to the line.
    note("log " + std::to_string(static_cast<int>(type)));
}

}  // namespace Utility
}  // namespace SML

namespace testbed::loader {

bool loadMod(const std::string& path, std::string& error) {
    if (loaderState().mod != nullptr) {
        error = "a mod is already loaded";
        return false;
    }
    // Comes before the library is opened, so that the log is ready for any code of the library,
    // its static initialisers included.
    ensureLogFile();
    auto library = std::make_unique<ModuleLibrary>();
    // On this and the next failure the local pointer closes the library and the loader's state has
    // not changed, so another load can be tried.
    if (!library->open(path, error)) return false;
    using Create = SML::Mod::Mod* (*)();
    auto create = reinterpret_cast<Create>(library->symbol("ModCreate"));
    if (create == nullptr) {
        error = "the library does not export ModCreate";
        return false;
    }
    // The state must take the library over: the local pointer would close it on return, while the
    // mod still runs its code.
    loaderState().library = std::move(library);
    adoptMod(create());
    return true;
}

void adoptMod(SML::Mod::Mod* mod) {
    // Stored before setup runs, because subscribe reads it as the owner of each handler.
    loaderState().mod = mod;
    if (mod != nullptr) mod->setup();
}

void unloadMod() {
    // The mod's handlers hold the mod and run the library's code: they go before either.
    SML::Mod::Mod* mod = loaderState().mod;
    dropOwnedBy(loaderState().beginPlay, mod);
    dropOwnedBy(loaderState().inputKey, mod);
    dropOwnedBy(loaderState().tick, mod);
    // The mod's destructor may be code of the library, so the library is closed only after this. A
    // mod adopted in-process has no library, and the reset below then does nothing.
    delete mod;
    loaderState().mod = nullptr;
    loaderState().library.reset();
}

bool modLoaded() {
    return loaderState().mod != nullptr;
}

SML::Mod::Mod* loadedMod() {
    return loaderState().mod;
}

void fireBeginPlay(SML::Objects::AFGPlayerController* controller) {
    // Each handler gets a fresh ModReturns, so nothing is passed on from one to the next. A
    // handler must not subscribe to the same hook here, since growing the vector would invalidate
    // the loop.
    for (auto& subscription : loaderState().beginPlay) {
        SML::Mod::Functions::ModReturns returns;
        subscription.handler(&returns, controller);
    }
}

bool fireInputKey(SML::Objects::FKey key, SML::Objects::InputEvent event) {
    bool result = false;
    for (auto& subscription : loaderState().inputKey) {
        SML::Mod::Functions::ModReturns returns;
        // The call stands left of the || so that it is made even when result is already true; the
        // other way round, a first handler returning true would silence the rest.
        result = subscription.handler(&returns, nullptr, key, event, 1.0f, false) || result;
    }
    return result;
}

void fireWorldTick(float elapsedSeconds) {
    for (auto& subscription : loaderState().tick) {
        SML::Mod::Functions::ModReturns returns;
        subscription.handler(&returns, nullptr, SML::Objects::ELevelTick::All, elapsedSeconds);
    }
}

void clearSubscriptions() {
    loaderState().beginPlay.clear();
    loaderState().inputKey.clear();
    loaderState().tick.clear();
}

void setPlayerCharacter(SDK::AFGCharacterPlayer* character) {
    loaderState().character = character;
}

void openLogFile(const std::string& path) {
    if (SML::Utility::logFile.is_open()) SML::Utility::logFile.close();
    // Drops error bits left by an earlier file, since logFileFailed reads them as the new file's.
    SML::Utility::logFile.clear();
    SML::Utility::logFile.open(path, std::ios::out | std::ios::trunc);
    loaderState().logFileTried = true;
    loaderState().logFileUnopenable = !SML::Utility::logFile.is_open();
    if (loaderState().logFileUnopenable) {
        std::fprintf(stderr, "loader: cannot open log file %s\n", path.c_str());
    }
}

bool logFileFailed(bool flush) {
    if (loaderState().logFileUnopenable) return false;  // already said when it was opened
    // Written text may still sit in the stream's buffer, so a full disk may show only once it is
    // flushed. Without the flush only failures already met are reported.
    if (flush) SML::Utility::logFile.flush();
    return SML::Utility::logFile.is_open() && SML::Utility::logFile.fail();
}

void closeLogFile() {
    SML::Utility::logFile.close();
    // Forgets the attempt, so the next header opens the default file again and truncates it.
    loaderState().logFileTried = false;
    loaderState().logFileUnopenable = false;
}

void setCallJournal(std::vector<std::string>* journal) {
    loaderState().journal = journal;
}

}  // namespace testbed::loader

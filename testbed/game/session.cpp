#include "testbed/game/session.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>

#include "host/engine_layout.h"
#include "testbed/game/commands.h"
#include "testbed/game/game_platform.h"
#include "testbed/game/sprint_functions.h"
#include "testbed/game/trace.h"
#include "testbed/loader/loader_control.h"

namespace testbed::game {

namespace {

namespace layout = host::layout;

// Long runs of ticks show only their first and last module lines unless verbose.
constexpr std::int64_t kSummariseAbove = 6;
constexpr std::size_t kHeadLines = 3;
constexpr std::size_t kTailLines = 2;
// Eliding starts at 3 + 2 + 4 = 9 captured lines: 8 are printed whole, 9 become three lines, a
// note of 4 more, and two lines.
constexpr std::size_t kFewestElided = 4;

// What a module's speed line holds after its "[name] " header.
constexpr const char* kSpeedLine = "] Speed: ";

// A stand-in player controller: the module only passes it along.
SML::Objects::AFGPlayerController* playerController() {
    // Static, so the address stays valid after the call returns. The bytes are zero and no
    // controller object is ever constructed in them.
    static char controller[64];
    return reinterpret_cast<SML::Objects::AFGPlayerController*>(controller);
}

}  // namespace

// Must run before a module patches the sprint functions: the bytes copied here are what unload()
// later takes for the unpatched state.
Session::Session(TestbedEngine& engine, SessionOptions options)
    : engine_(engine), options_(std::move(options)) {
    std::memcpy(pressedOriginal_.data(), reinterpret_cast<const void*>(sprintPressedFunction()),
                pressedOriginal_.size());
    std::memcpy(releasedOriginal_.data(), reinterpret_cast<const void*>(sprintReleasedFunction()),
                releasedOriginal_.size());
    if (!options_.tracePath.empty()) {
        trace_.open(options_.tracePath, std::ios::out | std::ios::trunc);
        writeTraceHeader(trace_);
    }
    if (!options_.eventsPath.empty()) {
        events_.open(options_.eventsPath, std::ios::out | std::ios::trunc);
        events_ << "after_tick,event,count\n";
    }
}

Session::~Session() {
    if (loaderLog_ != nullptr) std::fclose(loaderLog_);
}

// A file that was not asked for counts as ready; one that was asked for must have opened and taken
// its header.
bool Session::traceReady() const {
    return options_.tracePath.empty() || trace_.good();
}

bool Session::eventsReady() const {
    return options_.eventsPath.empty() || events_.good();
}

// Runs the commands in order, then always does the same clean-up, whether or not a failure cut the
// script short: unload the module, write the held event row, release the keys.
int Session::play(const std::vector<Command>& commands) {
    // Opened once the loader has started its log afresh.
    if (trace_.is_open()) {
        // A missing log is not a failure. The pointer stays null, tick() then passes empty speeds,
        // and the run goes on.
        loaderLog_ = std::fopen(testbed::loader::kLogFileName, "rb");
        if (loaderLog_ == nullptr) {
            std::cerr << "-- the loader's log file cannot be read: the trace's logged_speed "
                         "column stays empty"
                      << std::endl;
        }
    }
    std::string failure;
    for (const Command& command : commands) {
        // A held command is replayed in full each time, so a failure in the middle of a long
        // repeat stops it at once instead of after the last round.
        for (std::int64_t i = 0; i < command.repeat && failure.empty(); ++i) {
            run(command);
            // Lost output is an error: the run ends at the first write that failed.
            failure = loadFailure_.empty() ? outputFailure(false) : loadFailure_;
        }
        if (!failure.empty()) break;
    }
    // A game that ends unloads its mods.
    if (testbed::loader::modLoaded()) {
        // Noted before the unload, and before the pending row is written below, so that this event
        // still reaches the file.
        noteEvent("unload");
        testbed::loader::unloadMod();
    }
    // noteEvent() holds back the latest row until a different one follows, so the last row of a
    // run has to be written here.
    writePendingEvent();
    for (const int key : keysDown_) {
        setKeyDown(key, false);
        target_.setKeyDown(key, false);
    }
    keysDown_.clear();
    // The summary comes before the flushing check, so the final check also covers everything the
    // run has printed to standard output.
    if (failure.empty() && options_.summary) printSummary();
    if (failure.empty()) failure = outputFailure(true);
    if (!failure.empty()) {
        std::cerr << "testbed-game: " << failure << '\n';
        return 1;
    }
    return 0;
}

// Returns the first failure found, in a fixed order. With flush false it sees only the errors that
// the streams have already met, which keeps the check after each command cheap; play() passes true
// once, at the end.
std::string Session::outputFailure(bool flush) {
    // Buffered writes fail when their buffer goes out; the last ones when it is flushed.
    if (flush) {
        std::cout.flush();
        if (trace_.is_open()) trace_.flush();
        if (events_.is_open()) events_.flush();
    }
    if (std::cout.fail()) return "cannot write to standard output";
    if (trace_.is_open() && trace_.fail()) return "cannot write the trace to " + options_.tracePath;
    if (events_.is_open() && events_.fail()) {
        return "cannot write the events to " + options_.eventsPath;
    }
    if (testbed::loader::logFileFailed(flush)) return "cannot write the loader's log file";
    return {};
}

void Session::run(const Command& command) {
    const CommandInfo& info = commandInfo(command.kind);
    // Anything the module hears of between ticks may start a transition of its own.
    if (info.reachesModule) eventSinceTick_ = true;
    // Noted before the command acts, so the row carries the number of the last finished tick, or 0
    // when there has been none.
    if (info.event) noteEvent(eventText(command));
    switch (command.kind) {
        case CommandKind::Say:
            std::cout.flush();
            std::cerr << "-- " << command.text << std::endl;
            break;
        case CommandKind::BeginPlay:
            // An existing character is kept, so a second begin-play fires the event again for the
            // same character.
            if (engine_.character() == nullptr) engine_.spawnCharacter();
            testbed::loader::setPlayerCharacter(
                reinterpret_cast<SDK::AFGCharacterPlayer*>(engine_.character()));
            testbed::loader::fireBeginPlay(playerController());
            break;
        case CommandKind::Press:
            keyEvent(command, true);
            break;
        case CommandKind::Release:
            keyEvent(command, false);
            break;
        case CommandKind::Input:
            // The hook reaches the module while it is loaded: its handlers are subscribed.
            if (testbed::loader::modLoaded()) target_.inputHookRan();
            testbed::loader::fireInputKey(SML::Objects::FKey{"W"},
                                          SML::Objects::InputEvent::Repeat);
            break;
        case CommandKind::SprintPress:
        case CommandKind::SprintRelease:
            sprint(command.kind == CommandKind::SprintPress);
            break;
        case CommandKind::Ground:
            engine_.setOnGround(command.on);
            break;
        case CommandKind::Move:
            // Takes effect at the next tick, which derives the velocity from it.
            moving_ = command.on;
            break;
        case CommandKind::Tick:
            ticks(command);
            break;
        case CommandKind::DestroyCharacter:
            // The loader's pointer is cleared along with the character, so that it does not keep
            // pointing at a destroyed one.
            engine_.destroyCharacter();
            testbed::loader::setPlayerCharacter(nullptr);
            break;
        case CommandKind::Unload:
            unload();
            break;
        case CommandKind::Load:
            load();
            break;
        case CommandKind::ForeignCheck:
            std::cout.flush();
            std::cerr << "-- the other library's patch of FGameJump works: "
                      << (unrelatedPatchWorks() ? "yes" : "no") << "; the process's symbol session "
                      << foreignSymbolSession() << std::endl;
            break;
        case CommandKind::Resources:
            std::cout.flush();
            std::cerr << "-- resources: " << resourceFigures() << std::endl;
            break;
        case CommandKind::PatchOverSprint: {
            const char* refusal = patchOverSprint();
            std::cout.flush();
            std::cerr << (refusal == nullptr ? "-- a second mod hooks the sprint functions on top"
                                             : "-- the second mod cannot hook the sprint "
                                               "functions: ")
                      << (refusal == nullptr ? "" : refusal) << std::endl;
            break;
        }
        case CommandKind::StubbornThread:
        case CommandKind::GameThread:
            if (!setGameThread(command.kind == CommandKind::StubbornThread, command.on)) {
                std::cout.flush();
                std::cerr << "-- the thread cannot be started" << std::endl;
            }
            break;
    }
}

// Only records the failure. play() looks at it after each command, ends the run there and prints
// it.
void Session::load() {
    std::string error;
    if (!testbed::loader::loadMod(options_.modulePath, error)) {
        loadFailure_ = "cannot load " + options_.modulePath + " again: " + error;
    }
}

// Says whether the game has its own sprint functions back, byte for byte.
void Session::unload() {
    testbed::loader::unloadMod();
    const bool own =
        std::memcmp(pressedOriginal_.data(), reinterpret_cast<const void*>(sprintPressedFunction()),
                    pressedOriginal_.size()) == 0 &&
        std::memcmp(releasedOriginal_.data(),
                    reinterpret_cast<const void*>(sprintReleasedFunction()),
                    releasedOriginal_.size()) == 0;
    std::cout.flush();
    std::cerr << (own ? "-- the game's sprint functions are its own again, byte for byte"
                      : "-- the game's sprint functions are still patched")
              << std::endl;
}

// The game's own body runs only after the unload, or when the module could not replace it.
void Session::sprint(bool pressed) {
    // The counters are compared before and after the call, since the call itself does not tell
    // which bodies ran: a change in the sum means the game's own code was reached, a change in the
    // other counter that the second mod's hook was.
    const int before = sprintPressedBodyRuns.load() + sprintReleasedBodyRuns.load();
    const int hooksBefore = secondModHookRuns.load();
    (pressed ? sprintPressedFunction() : sprintReleasedFunction())(engine_.character());
    if (secondModHookRuns.load() != hooksBefore) {
        std::cout.flush();
        std::cerr << "-- the second mod's sprint hook ran and called on" << std::endl;
    }
    if (sprintPressedBodyRuns.load() + sprintReleasedBodyRuns.load() != before) {
        std::cout.flush();
        std::cerr << "-- the game's own sprint-" << (pressed ? "pressed" : "released")
                  << " body ran; the game " << (gameSprinting.load() ? "sprints" : "walks")
                  << std::endl;
    }
}

// The key state is set before the event is fired, so a handler that asks for the state during the
// event sees the new one. The set remembers what play() must release at the end.
void Session::keyEvent(const Command& command, bool down) {
    setKeyDown(command.virtualKey, down);
    target_.setKeyDown(command.virtualKey, down);
    if (testbed::loader::modLoaded()) target_.inputHookRan();
    if (down) {
        keysDown_.insert(command.virtualKey);
    } else {
        keysDown_.erase(command.virtualKey);
    }
    testbed::loader::fireInputKey(
        SML::Objects::FKey{command.keyName.c_str()},
        down ? SML::Objects::InputEvent::Pressed : SML::Objects::InputEvent::Released);
}

// Up to 6 ticks, or any number with verbose, print straight through. Longer runs are captured and
// cut by the number of lines printed, not by the number of ticks.
void Session::ticks(const Command& command) {
    if (options_.verbose || command.count <= kSummariseAbove) {
        for (std::int64_t i = 0; i < command.count; ++i) tick(command.seconds);
        return;
    }
    StdoutCapture capture;
    for (std::int64_t i = 0; i < command.count; ++i) tick(command.seconds);
    // Enough lines from the start to print a short run whole; the tail of a long one.
    const CapturedLines lines =
        capture.finish(kHeadLines + kTailLines + kFewestElided - 1, kTailLines);
    // At most 8 lines were asked for from the start, so a run below 9 is held whole in the first
    // part and the tail is not needed.
    if (lines.count < kHeadLines + kTailLines + kFewestElided) {
        for (const auto& line : lines.first) std::cout << line << '\n';
        std::cout.flush();
        return;
    }
    for (std::size_t i = 0; i < kHeadLines; ++i) std::cout << lines.first[i] << '\n';
    std::cout.flush();
    std::cerr << "   ... " << lines.count - kHeadLines - kTailLines
              << " more lines (--verbose shows them) ..." << std::endl;
    for (const auto& line : lines.last) std::cout << line << '\n';
    std::cout.flush();
}

// The velocity has to be in place before the world tick fires, because the handlers run inside
// that call. Scale and call count are read before it for the same reason: afterwards the old
// values are gone.
void Session::tick(float seconds) {
    // The movement model: a moving character walks at its walking-speed field.
    if (engine_.character() != nullptr && engine_.movementComponent() != nullptr) {
        const float walk = moving_ ? engine_.field(layout::kWalkingSpeed) : 0.0f;
        engine_.setVelocity(walk, 0.0f, 0.0f);
    }
    const int callsBefore = engine_.setActorScaleCalls();
    const float scaleBefore = engine_.character() != nullptr ? engine_.actorScale().x : 1.0f;
    // Lines logged between ticks belong to no tick.
    if (loaderLog_ != nullptr) newLoggedSpeed();
    testbed::loader::fireWorldTick(seconds);
    // Counted after the handlers have run, so the first tick's trace row bears number 1 and events
    // noted from here on belong after it.
    ++tickNumber_;
    noteTransition(engine_.setActorScaleCalls() != callsBefore, scaleBefore);
    if (trace_.is_open()) writeTraceRow(loaderLog_ != nullptr ? newLoggedSpeed() : std::string());
}

// Reads whatever the log has gained and keeps the number of the last matching line; earlier ones
// in the same stretch are dropped. "[m] Speed: 12.5" gives "12.5", while "[m] Speed: 12.5 m" gives
// nothing because of the space and letter.
std::string Session::newLoggedSpeed() {
    std::string speed;
    // Past the end of what was read: a seek drops the end-of-file state and what is buffered,
    // which some C runtimes keep answering from instead of reading the grown file.
    std::clearerr(loaderLog_);
    std::fseek(loaderLog_, 0, SEEK_CUR);
    char buffer[4096];
    std::size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof buffer, loaderLog_)) > 0) {
        for (std::size_t i = 0; i < read; ++i) {
            if (buffer[i] != '\n') {
                // A line without its newline yet stays in the member and is completed by a later
                // call, so a line split between two reads is still matched whole.
                loaderLogLine_.push_back(buffer[i]);
                continue;
            }
            std::string& line = loaderLogLine_;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const std::size_t at = line.find(kSpeedLine);
            // Only a number goes into the CSV cell: nothing there may need quoting.
            if (!line.empty() && line[0] == '[' && at != std::string::npos &&
                line.find_first_not_of("0123456789.-", at + std::strlen(kSpeedLine)) ==
                    std::string::npos) {
                speed = line.substr(at + std::strlen(kSpeedLine));
            }
            line.clear();
        }
    }
    return speed;
}

// Merges only with the event just before it, and only within the same tick gap: press, press,
// release after tick 4 gives two rows with counts 2 and 1, while press, release, press gives
// three.
void Session::noteEvent(const std::string& event) {
    if (!events_.is_open()) return;
    if (pendingEventCount_ > 0 && pendingEvent_ == event && pendingEventTick_ == tickNumber_) {
        ++pendingEventCount_;
        return;
    }
    writePendingEvent();
    pendingEvent_ = event;
    pendingEventTick_ = tickNumber_;
    pendingEventCount_ = 1;
}

void Session::writePendingEvent() {
    if (!events_.is_open() || pendingEventCount_ == 0) return;
    events_ << pendingEventTick_ << ',' << pendingEvent_ << ',' << pendingEventCount_ << '\n';
    // A count of zero marks that nothing is held, so a second call writes no duplicate row.
    pendingEventCount_ = 0;
}

// A transition is a run of consecutive ticks that each set the actor scale. A tick without such a
// call ends it, and an event that reached the module splits it. With scale 1.0 going to 0.9 and
// 0.8 there is one transition of 2 ticks; with a key press after 0.9 there are two, the second
// starting at 0.9.
void Session::noteTransition(bool applied, float scaleBefore) {
    const bool startsAnew = eventSinceTick_;
    // Cleared on every tick, even one that set no scale, so an event can split only at the tick
    // right after it.
    eventSinceTick_ = false;
    if (!applied) {
        inTransition_ = false;
        return;
    }
    if (!inTransition_ || startsAnew) {
        transitions_.push_back(Transition{scaleBefore, scaleBefore, 0, 0.0f});
        inTransition_ = true;
    }
    Transition& current = transitions_.back();
    current.endScale = engine_.actorScale().x;
    current.ticks += 1;
    current.finalSpeed = engine_.speed();
}

// Without a character and movement component the sample gets a null engine, so the row is still
// written but nothing is read from a character that is gone.
void Session::writeTraceRow(const std::string& loggedSpeed) {
    const bool live = engine_.character() != nullptr && engine_.movementComponent() != nullptr;
    game::writeTraceRow(
        trace_, TraceSample{tickNumber_, live ? &engine_ : nullptr, target_.target(), loggedSpeed});
    if (live) trace_.flush();
}

void Session::printSummary() const {
    std::cerr << "-- " << transitions_.size() << " transition(s)\n";
    int index = 0;
    for (const auto& t : transitions_) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "   transition %d: size %f -> %f in %lld tick(s), final speed %f\n", ++index,
                      static_cast<double>(t.startScale), static_cast<double>(t.endScale),
                      static_cast<long long>(t.ticks), static_cast<double>(t.finalSpeed));
        std::cerr << line;
    }
    std::cerr << "-- the game's own sprint bodies ran "
              << sprintPressedBodyRuns.load() + sprintReleasedBodyRuns.load() << " time(s)\n";
    std::cerr.flush();
}

}  // namespace testbed::game

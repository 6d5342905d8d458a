/*
 * Keeps the script's vocabulary in one constant table and answers lookups over it, by word with a
 * linear scan and by kind with a direct index. The parser finds a command by its word and reads
 * its argument rule from the entry; the events text goes the other way, from kind back to word.
 * The table is built at compile time, so the pointers and references handed out stay valid for the
 * whole run.
 */
#include "testbed/game/commands.h"

#include <iterator>

namespace testbed::game {

namespace {

using enum Argument;

// Key names, numbers and words only: no comma or quote ever needs escaping in the events
// file.
constexpr CommandInfo kCommands[] = {
    // word, kind, argument, after unload, event, reaches the module
    {"begin-play", CommandKind::BeginPlay, None, false, true, true},
    {"press", CommandKind::Press, Key, false, true, true},
    {"release", CommandKind::Release, Key, false, true, true},
    {"input", CommandKind::Input, None, false, true, true},
    {"sprint-press", CommandKind::SprintPress, None, true, true, true},
    {"sprint-release", CommandKind::SprintRelease, None, true, true, true},
    {"ground", CommandKind::Ground, OnOff, false, true, false},
    {"move", CommandKind::Move, OnOff, false, true, false},
    {"tick", CommandKind::Tick, Seconds, false, false, false},
    {"destroy-character", CommandKind::DestroyCharacter, None, false, true, true},
    {"unload", CommandKind::Unload, None, false, true, true},
    {"load", CommandKind::Load, None, true, true, true},
    {"resources", CommandKind::Resources, None, true, false, false},
    {"patch-over-sprint", CommandKind::PatchOverSprint, None, true, true, true},
    {"stubborn-thread", CommandKind::StubbornThread, OnOff, true, true, true},
    {"game-thread", CommandKind::GameThread, OnOff, true, true, true},
    {"foreign-check", CommandKind::ForeignCheck, None, true, false, false},
    {"say", CommandKind::Say, Text, true, false, false},
};

// In the order of CommandKind, one entry each, so that a kind finds its entry by number.
static_assert([] {
    // commandInfo indexes without a bounds check and relies on this: swapping the press and
    // release rows, say, stops the build.
    for (std::size_t i = 0; i < std::size(kCommands); ++i) {
        if (kCommands[i].kind != static_cast<CommandKind>(i)) return false;
    }
    // The loop would still pass with rows missing at the end, so the last one is pinned.
    return kCommands[std::size(kCommands) - 1].kind == CommandKind::Say;
}());

}  // namespace

std::span<const CommandInfo> commandTable() {
    return kCommands;
}

const CommandInfo* findCommand(std::string_view word) {
    for (const auto& command : kCommands) {
        // The match is exact and case-sensitive: "Press" is not found.
        if (command.word == word) return &command;
    }
    return nullptr;
}

const CommandInfo& commandInfo(CommandKind kind) {
    return kCommands[static_cast<std::size_t>(kind)];
}

std::string eventText(const Command& command) {
    const CommandInfo& info = commandInfo(command.kind);
    std::string text(info.word);
    switch (info.argument) {
        case Key:
            // The parser has already upper-cased a letter, so "press w" becomes "press W".
            return text + ' ' + command.keyName;
        case OnOff:
            return text + (command.on ? " on" : " off");
        case None:
        case Seconds:
        case Text:
            break;
    }
    return text;
}

}  // namespace testbed::game

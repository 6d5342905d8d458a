// The session script's vocabulary: each command's word, what it takes and how the session
// treats it. The parser and the events file both go by this table.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "testbed/game/script.h"

namespace testbed::game {

enum class Argument {
    None,
    Key,      // a letter, a digit or 0xNN
    OnOff,    // on or off
    Seconds,  // SECONDS [COUNT]
    Text,     // the rest of the line
};

struct CommandInfo {
    std::string_view word;
    CommandKind kind;
    Argument argument;
    // Still playable once the mod is unloaded.
    bool afterUnload;
    // Written to the events file.
    bool event;
    // Something the module hears of, which may start a transition of its own.
    bool reachesModule;
};

std::span<const CommandInfo> commandTable();

// The entry of a word or a kind; null for a word the script does not know.
const CommandInfo* findCommand(std::string_view word);
const CommandInfo& commandInfo(CommandKind kind);

// A command as the events file names it: its word and argument as a script would write them.
std::string eventText(const Command& command);

}  // namespace testbed::game

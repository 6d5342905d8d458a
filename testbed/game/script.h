// The session script language of the stand-in game: one command per line, '#' starts a
// comment.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace testbed::game {

enum class CommandKind {
    BeginPlay,
    Press,
    Release,
    Input,
    SprintPress,
    SprintRelease,
    Ground,
    Move,
    Tick,
    DestroyCharacter,
    Unload,
    Load,
    Resources,
    PatchOverSprint,
    StubbornThread,
    GameThread,
    ForeignCheck,
    Say,  // the last: testbed/game/commands.cpp counts on it
};

struct Command {
    int line = 0;
    CommandKind kind = CommandKind::Say;
    int virtualKey = 0;      // press, release
    std::string keyName;     // press, release
    bool on = false;         // ground, move, game-thread, stubborn-thread
    float seconds = 0.0f;    // tick
    std::int64_t count = 1;  // tick
    std::string text;        // say
    // Identical commands on consecutive lines are held once, with how often they stand
    // there, so that a script of ten million `input` lines takes no room.
    std::int64_t repeat = 1;
};

struct ParseResult {
    std::vector<Command> commands;
    std::string error;  // "line N: ..." when the script is not valid
};

ParseResult parseScript(std::istream& in);

}  // namespace testbed::game

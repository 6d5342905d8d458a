#include <unistd.h>

#include <climits>
#include <string>

#include "testbed/game/game_platform.h"
#include "testbed/game/sprint_functions.h"
#include "testbed/win32/win32_standin.h"

namespace testbed::game {

std::string executableDirectory() {
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return ".";
    std::string full(path, static_cast<std::size_t>(length));
    auto slash = full.find_last_of('/');
    return slash == std::string::npos ? "." : full.substr(0, slash);
}

const char* moduleFileName() {
    return "MirrelGorvan.so";
}

void readStandardInputAsBytes() {}

void setKeyDown(int virtualKey, bool down) {
    testbed::win32::setKeyDown(virtualKey, down);
}

bool publishSprintSymbols(bool publish) {
    if (!publish) return true;
    testbed::win32::publishSymbol("AFGCharacterPlayer::SprintPressed",
                                  reinterpret_cast<void*>(sprintPressedFunction()));
    testbed::win32::publishSymbol("AFGCharacterPlayer::SprintReleased",
                                  reinterpret_cast<void*>(sprintReleasedFunction()));
    return true;
}

}  // namespace testbed::game

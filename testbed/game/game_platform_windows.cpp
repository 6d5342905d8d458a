#include <windows.h>
// windows.h first.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "testbed/game/game_platform.h"

namespace testbed::game {

std::string executableDirectory() {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return ".";
    std::string full(path, length);
    auto slash = full.find_last_of("\\/");
    return slash == std::string::npos ? "." : full.substr(0, slash);
}

void readStandardInputAsBytes() {
    _setmode(_fileno(stdin), _O_BINARY);
}

const char* moduleFileName() {
    return "MirrelGorvan.dll";
}

void setKeyDown(int virtualKey, bool down) {
    keybd_event(static_cast<BYTE>(virtualKey), 0, down ? 0 : KEYEVENTF_KEYUP, 0);
}

namespace {

// Whether this executable exports the sprint functions under the game's names.
bool exportsSprintFunctions() {
    auto* base = reinterpret_cast<unsigned char*>(GetModuleHandleW(nullptr));
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (directory.VirtualAddress == 0) return false;
    auto* exports = reinterpret_cast<IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
    auto* names = reinterpret_cast<DWORD*>(base + exports->AddressOfNames);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        if (std::strcmp(reinterpret_cast<char*>(base + names[i]),
                        "AFGCharacterPlayer::SprintPressed") == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool publishSprintSymbols(bool publish) {
    return exportsSprintFunctions() == publish;
}

}  // namespace testbed::game

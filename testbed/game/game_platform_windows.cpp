#include <windows.h>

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

const char* moduleFileName() { return "MirrelGorvan.dll"; }

void setKeyDown(int virtualKey, bool down) {
    keybd_event(static_cast<BYTE>(virtualKey), 0, down ? 0 : KEYEVENTF_KEYUP, 0);
}

namespace {

// Renames the executable's sprint exports in its loaded export table, so that the export
// lookup no longer finds them (the sprint functions themselves stay in place).
void hideSprintExports() {
    auto* base = reinterpret_cast<unsigned char*>(GetModuleHandleW(nullptr));
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (directory.VirtualAddress == 0) return;
    auto* exports = reinterpret_cast<IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
    auto* names = reinterpret_cast<DWORD*>(base + exports->AddressOfNames);
    static const char kPrefix[] = "AFGCharacterPlayer::Sprint";
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        auto* name = reinterpret_cast<char*>(base + names[i]);
        if (std::strncmp(name, kPrefix, sizeof kPrefix - 1) != 0) continue;
        DWORD oldProtection = 0;
        if (!VirtualProtect(name, 1, PAGE_READWRITE, &oldProtection)) continue;
        name[0] = '~';
        VirtualProtect(name, 1, oldProtection, &oldProtection);
    }
}

}  // namespace

void publishSprintSymbols(bool publish) {
    // The executable exports them (game_exports.def); withholding hides them again.
    if (!publish) hideSprintExports();
}

}  // namespace testbed::game

/*
 * Answers the same platform questions through the Windows API: keys are injected as input, process
 * figures are counted from system snapshots and address-space walks, and symbols are looked up
 * through DbgHelp, the project's reader or the interception library. The thread slots hold the
 * handles kept between calls. The foreign symbol session has an order to keep: it is set up first,
 * before the module loads, and foreignSymbolSession later asks the same process handle whether its
 * options and symbols are still as they were.
 */
#include <windows.h>
// windows.h first.
#include <dbghelp.h>
#include <fcntl.h>
#include <io.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/symbol_routes.h"
#include "intercept/detours.h"
#include "testbed/game/game_platform.h"

namespace testbed::game {

std::string executableDirectory() {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A path too long for the buffer is cut and reported as exactly MAX_PATH, so that length
    // counts as a failure too.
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
    // This feeds the system's input stream, not a table private to this process, so the key stays
    // down until its release is sent.
    keybd_event(static_cast<BYTE>(virtualKey), 0, down ? 0 : KEYEVENTF_KEYUP, 0);
}

namespace {
// A null thread handle means the slot is off; both handles are set and cleared together.
struct GameThread {
    HANDLE thread = nullptr;
    HANDLE end = nullptr;
};
GameThread threads[2];
}  // namespace

bool setGameThread(bool stubborn, bool on) {
    GameThread& game = threads[stubborn ? 1 : 0];
    if (on == (game.thread != nullptr)) return true;
    if (!on) {
        // Signalled before the thread is resumed, so its wait is already satisfied when it first
        // runs.
        SetEvent(game.end);
        // ResumeThread returns the count before the call, so the thread runs once that is 1 or
        // less. From a count of 3 the calls return 3, 2 and 1, and the loop ends; a plain thread
        // returns 0 on the first call. The starting 2 merely enters the loop, and -1 is a failed
        // call.
        for (DWORD previous = 2; previous > 1 && previous != static_cast<DWORD>(-1);) {
            previous = ResumeThread(game.thread);
        }
        // The thread must be over before its event is closed, since that event is what it waits
        // on.
        WaitForSingleObject(game.thread, INFINITE);
        CloseHandle(game.thread);
        CloseHandle(game.end);
        game = GameThread{};
        return true;
    }
    // Manual-reset and unsignalled at first, so the thread waits until the slot is turned off.
    game.end = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (game.end == nullptr) return false;
    game.thread = CreateThread(
        nullptr, 0,
        [](void* end) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(end), INFINITE); },
        game.end, stubborn ? CREATE_SUSPENDED : 0, nullptr);
    if (game.thread == nullptr) {
        // A failed start gives the event back and leaves the slot off, ready for another try.
        CloseHandle(game.end);
        game = GameThread{};
        return false;
    }
    // Suspended up to the highest count: the interception library's own suspension is refused.
    for (int i = 0; stubborn && i < 1000; ++i) {
        // Windows allows a count of 127. The thread was created suspended with a count of 1, so
        // 126 calls succeed and the next returns -1, well within the 1000 tries.
        if (SuspendThread(game.thread) == static_cast<DWORD>(-1)) break;
    }
    return true;
}

namespace {
// Names as the program database holds them, decorated: not the module's own choice.
constexpr DWORD kForeignOptions =
    SYMOPT_DEFERRED_LOADS | SYMOPT_FAIL_CRITICAL_ERRORS | SYMOPT_NO_PROMPTS;
}  // namespace

bool setUpForeignSymbolSession() {
    // These options belong to the whole process, not to one session, which is why another user of
    // the service can change them.
    SymSetOptions(kForeignOptions);
    // TRUE takes in the modules loaded at this moment.
    return SymInitialize(GetCurrentProcess(), nullptr, TRUE) != FALSE;
}

std::string foreignSymbolSession() {
    // SYMBOL_INFO ends in a one-character name array, so the name's 256 characters need room
    // behind the structure.
    alignas(SYMBOL_INFO) char buffer[sizeof(SYMBOL_INFO) + 256]{};
    auto* symbol = reinterpret_cast<SYMBOL_INFO*>(buffer);
    symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
    symbol->MaxNameLen = 256;
    const HMODULE game = GetModuleHandleW(nullptr);
    // The lookup covers the session's modules, so the base address is compared to rule out a
    // function of that name in some other library.
    const bool found = SymFromName(GetCurrentProcess(), "FGameJump", symbol) != FALSE &&
                       symbol->ModBase == reinterpret_cast<DWORD64>(game);
    const DWORD options = SymGetOptions();
    char now[64];
    std::snprintf(now, sizeof now, " (0x%lx, set 0x%lx)", static_cast<unsigned long>(options),
                  static_cast<unsigned long>(kForeignOptions));
    return std::string("finds FGameJump ") + (found ? "yes" : "no") + ", options its own " +
           (options == kForeignOptions ? "yes" : std::string("no") + now);
}

std::string sprintSymbolsThrough(const std::string& route) {
    // Stays null for an unknown route, and the empty line returned then makes main refuse it.
    void* (*find)(const char*, const char*) = nullptr;
    if (route == "database") find = intercept::findInProgramDatabase;
    if (route == "service") find = intercept::findThroughSymbolService;
    if (route == "lookup")
        find = [](const char* module, const char* function) {
            return DetourFindFunction(module, function);
        };
    if (find == nullptr) return {};
    // The lookup names the game's executable while this is the base of the running one, so the
    // offsets hold when the two are the same image.
    const auto base = reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr));
    std::string line = route + ":";
    const auto start = std::chrono::steady_clock::now();
    for (const char* name :
         {"AFGCharacterPlayer::SprintPressed", "AFGCharacterPlayer::SprintReleased"}) {
        const auto address =
            reinterpret_cast<std::uintptr_t>(find("FactoryGame-Win64-Shipping.exe", name));
        // Stays "none" for a null address. With a base of 0x140000000, an address of 0x140001230
        // is written as 0x1230.
        char rva[32] = "none";
        if (address != 0)
            std::snprintf(rva, sizeof rva, "0x%llx",
                          static_cast<unsigned long long>(address - base));
        line += std::string(" ") + name + " " + rva;
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    char took[48];
    std::snprintf(took, sizeof took, " in %.3f ms", ms);
    return line + took;
}

std::string resourceFigures() {
    const DWORD process = GetCurrentProcessId();
    long threads = 0;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
        THREADENTRY32 entry{};
        // Thread32First fails unless the size is filled in.
        entry.dwSize = sizeof entry;
        for (BOOL more = Thread32First(snapshot, &entry); more;
             more = Thread32Next(snapshot, &entry)) {
            // The snapshot lists the threads of the whole system, whatever process is asked for.
            threads += entry.th32OwnerProcessID == process;
        }
        CloseHandle(snapshot);
    }
    // Counted by asking after each handle value: Wine's GetProcessHandleCount says 0.
    long handles = 0;
    // Handle values are multiples of 4, so this tries 4 to 0xFFFC, 16383 values; a handle above
    // that range is not counted.
    for (std::uintptr_t value = 4; value < 0x10000; value += 4) {
        DWORD flags = 0;
        handles += GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) != FALSE;
    }

    // Committed pages by kind, over the whole address space.
    constexpr DWORD kExecutable =
        PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    std::uint64_t executablePages = 0, privateKiB = 0;
    MEMORY_BASIC_INFORMATION region{};
    // Each step goes to the end of the region just described; the walk ends when VirtualQuery
    // refuses an address past the user range.
    for (auto* at = static_cast<unsigned char*>(nullptr);
         VirtualQuery(at, &region, sizeof region) == sizeof region;
         at = static_cast<unsigned char*>(region.BaseAddress) + region.RegionSize) {
        if (region.State != MEM_COMMIT) continue;
        // Tested by mask, since a protection can carry modifiers such as PAGE_GUARD. Private
        // executable memory counts in both figures.
        if ((region.Protect & kExecutable) != 0) executablePages += region.RegionSize / 4096;
        if (region.Type == MEM_PRIVATE) privateKiB += region.RegionSize / 1024;
    }

    HMODULE modules[1024];
    DWORD needed = 0;
    // The call reports the bytes needed for the full list even when the array is too small, so the
    // count below holds beyond 1024 modules.
    K32EnumProcessModules(GetCurrentProcess(), modules, sizeof modules, &needed);

    long symbolModules = 0;
    // Enumeration fails without a session, which keeps "no session" apart from a session with 0
    // modules.
    const bool session = SymEnumerateModules64(
                             GetCurrentProcess(),
                             [](PCSTR, DWORD64, PVOID count) {
                                 ++*static_cast<long*>(count);
                                 return TRUE;
                             },
                             &symbolModules) != FALSE;
    return "threads " + std::to_string(threads) + ", handles " + std::to_string(handles) +
           ", executable pages " + std::to_string(executablePages) + ", private memory " +
           std::to_string(privateKiB) + " KiB, libraries " +
           std::to_string(needed / sizeof(HMODULE)) + ", symbol-service modules " +
           (session ? std::to_string(symbolModules) : std::string("none (no session)"));
}

namespace {

// Whether this executable exports the sprint functions under the game's names.
bool exportsSprintFunctions() {
    // A module handle is the address its image is mapped at, so offsets from the headers can be
    // added to it directly.
    auto* base = reinterpret_cast<unsigned char*>(GetModuleHandleW(nullptr));
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (directory.VirtualAddress == 0) return false;
    auto* exports = reinterpret_cast<IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
    // The table is itself an offset and holds offsets, hence the base added once here and again
    // for each name.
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
    // Changes nothing: it reports whether the build is already the way the caller wants it. Asking
    // an exporting build to withhold gives false.
    return exportsSprintFunctions() == publish;
}

}  // namespace testbed::game

#include <windows.h>
// windows.h must come first.
#include <dbghelp.h>
#include <psapi.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/symbol_routes.h"
#include "intercept/database_search.h"
#include "intercept/debug_record.h"
#include "intercept/detours.h"
#include "intercept/function_extent.h"

namespace {

// The debug-help library is single-threaded; every call into it goes through this lock.
std::mutex& debugHelpMutex() {
    static std::mutex mutex;
    return mutex;
}

struct Match {
    const char* name;
    DWORD64 address;
};

// The session may be another's, whose options leave names decorated
// ("?SprintPressed@AFGCharacterPlayer@@QEAAXXZ"): a name counts when it, or its undecorated
// form, is exactly the one asked for. The mask holds wildcards of the service's own.
BOOL CALLBACK collectExactName(PSYMBOL_INFO symbol, ULONG, PVOID context) {
    auto* match = static_cast<Match*>(context);
    if (symbol->Address == 0) return TRUE;
    if (std::strcmp(symbol->Name, match->name) != 0) {
        char plain[512];
        if (symbol->Name[0] != '?' ||
            UnDecorateSymbolName(symbol->Name, plain, sizeof plain, UNDNAME_NAME_ONLY) == 0 ||
            std::strcmp(plain, match->name) != 0) {
            return TRUE;
        }
    }
    match->address = symbol->Address;
    return FALSE;
}

std::string environment(const char* name) {
    const DWORD needed = GetEnvironmentVariableA(name, nullptr, 0);
    if (needed == 0) return {};
    std::string value(needed, '\0');
    const DWORD length = GetEnvironmentVariableA(name, value.data(), needed);
    value.resize(length < needed ? length : 0);
    return value;
}

// The service's answer within one loaded image.
void* enumerateFor(HANDLE process, DWORD64 base, DWORD size, const char* function) {
    // Enumerating within the module rather than asking for "module!name" keeps the lookup
    // to this image whatever the symbol service calls the module.
    Match match{function, 0};
    // Stopping a walk early may count as a failure; the match is what tells. The name as
    // asked first: a mask with wildcards may not reach every procedure (Wine's service lists
    // only the publics for one).
    SymEnumSymbols(process, base, function, collectExactName, &match);
    if (match.address == 0) {
        // A session that leaves names decorated: by the last part of the name, which both
        // forms contain ("*SprintPressed*").
        const char* member = std::strrchr(function, ':');
        const std::string mask =
            std::string("*") + (member != nullptr ? member + 1 : function) + "*";
        SymEnumSymbols(process, base, mask.c_str(), collectExactName, &match);
    }
    if (match.address < base || match.address >= base + size) return nullptr;
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(match.address));
}

// The game's own database, read by our reader: a few blocks of it rather than the whole
// file the service loads and keeps.
void* findInDatabase(HMODULE module, const char* function) noexcept {
    try {
        MODULEINFO image{};
        if (!K32GetModuleInformation(GetCurrentProcess(), module, &image, sizeof image))
            return nullptr;
        const auto* base = static_cast<const std::uint8_t*>(image.lpBaseOfDll);
        const std::optional<intercept::DebugRecord> record =
            intercept::debugRecordOf(base, image.SizeOfImage);
        if (!record) return nullptr;
        char executable[MAX_PATH];
        const DWORD length = GetModuleFileNameA(module, executable, MAX_PATH);
        if (length >= MAX_PATH) return nullptr;
        const std::vector<std::string> candidates = intercept::databaseCandidates(
            record->path, std::string_view(executable, length), environment("_NT_SYMBOL_PATH"),
            environment("_NT_ALT_SYMBOL_PATH"));
        const std::optional<std::uint32_t> rva =
            intercept::rvaFromDatabases(candidates, *record, function, image.SizeOfImage);
        if (!rva) return nullptr;
        return const_cast<std::uint8_t*>(base + *rva);
    } catch (...) {
        return nullptr;
    }
}

// Symbols that the image does not export: names from the image's debug information,
// matched undecorated ("Class::Member").
void* findDebugSymbol(HMODULE module, const char* function) {
    std::lock_guard lock(debugHelpMutex());
    const HANDLE process = GetCurrentProcess();
    // The options are the whole process's: ours only with a session of our own. When the
    // process set up the service itself, its session and its options stay as they are.
    // (Asked first: a second SymInitialize succeeds on some implementations.)
    char searchPath[MAX_PATH];
    const bool foreign = SymGetSearchPath(process, searchPath, sizeof searchPath) != FALSE;
    const DWORD options = SymGetOptions();
    if (!foreign) {
        SymSetOptions(options | SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS |
                      SYMOPT_FAIL_CRITICAL_ERRORS | SYMOPT_NO_PROMPTS);
        if (SymInitialize(process, nullptr, FALSE) == FALSE) {
            SymSetOptions(options);
            return nullptr;
        }
    }
    void* found = nullptr;
    DWORD64 loaded = 0;
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
    MODULEINFO image{};
    if (length != 0 && length < MAX_PATH &&
        K32GetModuleInformation(process, module, &image, sizeof image)) {
        const auto base = reinterpret_cast<DWORD64>(image.lpBaseOfDll);
        SetLastError(ERROR_SUCCESS);
        loaded =
            SymLoadModuleEx(process, nullptr, path, nullptr, base, image.SizeOfImage, nullptr, 0);
        // Zero with no error means the module is already loaded into the session.
        if (loaded != 0 || GetLastError() == ERROR_SUCCESS)
            found = enumerateFor(process, base, image.SizeOfImage, function);
    }
    if (!foreign) {
        // Our session ends with the lookup, so that the service's copy of the database
        // does not stay in the game's memory.
        if (loaded != 0) SymUnloadModule64(process, loaded);
        SymCleanup(process);
        SymSetOptions(options);
    }
    return found;
}
}  // namespace

extern "C" void* DETOUR_API DetourFindFunction(const char* module, const char* function) {
    if (module == nullptr || function == nullptr) return nullptr;
    HMODULE handle = GetModuleHandleA(module);
    if (handle == nullptr) return nullptr;
    if (FARPROC exported = GetProcAddress(handle, function)) {
        return reinterpret_cast<void*>(exported);
    }
    if (void* found = findInDatabase(handle, function)) return found;
    return findDebugSymbol(handle, function);
}

namespace intercept {

void* findInProgramDatabase(const char* module, const char* function) {
    HMODULE handle = module != nullptr && function != nullptr ? GetModuleHandleA(module) : nullptr;
    return handle != nullptr ? findInDatabase(handle, function) : nullptr;
}

void* findThroughSymbolService(const char* module, const char* function) {
    HMODULE handle = module != nullptr && function != nullptr ? GetModuleHandleA(module) : nullptr;
    return handle != nullptr ? findDebugSymbol(handle, function) : nullptr;
}

// Leaf functions that touch neither the stack nor callee-saved registers have no entry.
std::optional<std::size_t> bytesToFunctionEnd(const void* address) {
    const auto at = reinterpret_cast<DWORD64>(address);
    DWORD64 imageBase = 0;
    const PRUNTIME_FUNCTION entry = RtlLookupFunctionEntry(at, &imageBase, nullptr);
    if (entry == nullptr) return std::nullopt;
    const DWORD64 end = imageBase + entry->EndAddress;
    if (at < imageBase + entry->BeginAddress || at >= end) return std::nullopt;
    return static_cast<std::size_t>(end - at);
}

}  // namespace intercept

#include <windows.h>
// windows.h must come first.
#include <dbghelp.h>
#include <psapi.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "host/detours.h"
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

// Symbols that the image does not export: names from the image's debug information,
// matched undecorated ("Class::Member").
void* findDebugSymbol(HMODULE module, const char* function) {
    std::lock_guard lock(debugHelpMutex());
    const HANDLE process = GetCurrentProcess();
    static const bool initialised = [process] {
        // The options are the whole process's: ours only with a session of our own. When the
        // process set up the service itself, its session and its options stay as they are.
        // (Asked first: a second SymInitialize succeeds on some implementations.)
        char path[MAX_PATH];
        if (SymGetSearchPath(process, path, sizeof path) != FALSE) return false;
        SymSetOptions(SymGetOptions() | SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS |
                      SYMOPT_FAIL_CRITICAL_ERRORS | SYMOPT_NO_PROMPTS);
        return SymInitialize(process, nullptr, FALSE) != FALSE;
    }();
    (void)initialised;

    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return nullptr;
    MODULEINFO image{};
    if (!K32GetModuleInformation(process, module, &image, sizeof image)) return nullptr;
    const auto base = reinterpret_cast<DWORD64>(image.lpBaseOfDll);

    SetLastError(ERROR_SUCCESS);
    // Zero with no error means the module is already loaded into the session.
    if (SymLoadModuleEx(process, nullptr, path, nullptr, base, image.SizeOfImage, nullptr, 0) ==
            0 &&
        GetLastError() != ERROR_SUCCESS) {
        return nullptr;
    }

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
    if (match.address < base || match.address >= base + image.SizeOfImage) return nullptr;
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(match.address));
}
}  // namespace

extern "C" void* DETOUR_API DetourFindFunction(const char* module, const char* function) {
    if (module == nullptr || function == nullptr) return nullptr;
    HMODULE handle = GetModuleHandleA(module);
    if (handle == nullptr) return nullptr;
    if (FARPROC exported = GetProcAddress(handle, function)) {
        return reinterpret_cast<void*>(exported);
    }
    return findDebugSymbol(handle, function);
}

namespace intercept {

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

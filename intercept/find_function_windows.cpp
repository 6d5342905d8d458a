#include <windows.h>
// windows.h must come first.
#include <dbghelp.h>
#include <psapi.h>

#include <mutex>
#include <string>

#include "host/detours.h"

namespace {

// The debug-help library is single-threaded; every call into it goes through this lock.
std::mutex& debugHelpMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string fileStem(const char* path) {
    std::string name(path);
    const auto slash = name.find_last_of("\\/");
    if (slash != std::string::npos) name.erase(0, slash + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    return name;
}

// Symbols that the image does not export: names from the image's debug information,
// matched undecorated ("Class::Member").
void* findDebugSymbol(HMODULE module, const char* function) {
    std::lock_guard lock(debugHelpMutex());
    const HANDLE process = GetCurrentProcess();
    static const bool initialised = [process] {
        SymSetOptions(SymGetOptions() | SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS |
                      SYMOPT_FAIL_CRITICAL_ERRORS | SYMOPT_NO_PROMPTS);
        // May fail when the process set up the service itself; the session is then its.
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

    std::string moduleName = fileStem(path);
    IMAGEHLP_MODULE64 moduleInfo{};
    moduleInfo.SizeOfStruct = sizeof moduleInfo;
    if (SymGetModuleInfo64(process, base, &moduleInfo) && moduleInfo.ModuleName[0] != '\0') {
        moduleName = moduleInfo.ModuleName;
    }
    const std::string qualified = moduleName + "!" + function;

    alignas(SYMBOL_INFO) char buffer[sizeof(SYMBOL_INFO) + MAX_SYM_NAME];
    auto* symbol = reinterpret_cast<SYMBOL_INFO*>(buffer);
    *symbol = SYMBOL_INFO{};
    symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
    symbol->MaxNameLen = MAX_SYM_NAME;
    if (!SymFromName(process, qualified.c_str(), symbol)) return nullptr;
    if (symbol->Address < base || symbol->Address >= base + image.SizeOfImage) return nullptr;
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(symbol->Address));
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

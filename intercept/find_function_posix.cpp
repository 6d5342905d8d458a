// Here the symbol service is the Win32 stand-in: it resolves the names the testbed published
// for the main image.
#include "host/detours.h"
#include "host/win32.h"

extern "C" void* DETOUR_API DetourFindFunction(const char* module, const char* function) {
    if (module == nullptr || function == nullptr) return nullptr;
    HMODULE handle = GetModuleHandleA(module);
    if (handle == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(handle, function));
}

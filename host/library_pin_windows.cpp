/*
 * Has the Windows loader pin whichever module contains this function's own address.
 */
#include <windows.h>

#include "host/library_pin.h"

namespace host {

bool pinOwnLibrary() {
    HMODULE self = nullptr;
    // FROM_ADDRESS makes the cast pointer an address, not a name; self needs no FreeLibrary.
    return GetModuleHandleExW(
               GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
               reinterpret_cast<LPCWSTR>(&pinOwnLibrary), &self) != FALSE;
}

}  // namespace host

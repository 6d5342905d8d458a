#include <dlfcn.h>

#include "host/library_pin.h"

namespace host {

bool pinOwnLibrary() {
    static void* held = nullptr;
    if (held != nullptr) return true;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&pinOwnLibrary), &info) == 0 || info.dli_fname == nullptr) {
        return false;
    }
    // A handle of our own, never closed, on the library already loaded; RTLD_NODELETE also
    // keeps the loader's last dlclose from unmapping it.
    held = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    return held != nullptr;
}

}  // namespace host

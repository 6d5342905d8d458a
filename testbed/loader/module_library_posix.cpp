#include <dlfcn.h>
#include <unistd.h>

#include <iostream>

#include "testbed/loader/module_library.h"

namespace testbed {

ModuleLibrary::~ModuleLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
}

bool ModuleLibrary::open(const std::string& path, std::string& error) {
    // A bare file name means the file in the current folder, as for any other program
    // argument, not a search of the library path.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* reason = dlerror();
        error = reason != nullptr ? reason : "dlopen failed";
        return false;
    }
    return true;
}

void* ModuleLibrary::symbol(const char* name) const {
    return handle_ == nullptr ? nullptr : dlsym(handle_, name);
}

void applyConsoleColor(int color) {
    static const bool terminal = isatty(STDOUT_FILENO) != 0;
    if (!terminal) return;
    // Console colours 0..15 in the console's own order (blue is bit 0, red bit 2).
    static const int ansi[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};
    std::cout << "\x1b[" << ansi[color & 15] << 'm';
}

}  // namespace testbed

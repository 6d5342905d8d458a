#include <io.h>
#include <windows.h>

#include <cstdio>
#include <iostream>

#include "testbed/loader/module_library.h"

namespace testbed {

ModuleLibrary::~ModuleLibrary() {
    if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
}

bool ModuleLibrary::open(const std::string& path, std::string& error) {
    handle_ = LoadLibraryA(path.c_str());
    if (handle_ == nullptr) {
        error = "LoadLibrary failed with error " + std::to_string(GetLastError());
        return false;
    }
    return true;
}

void* ModuleLibrary::symbol(const char* name) const {
    if (handle_ == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

void applyConsoleColor(int color) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode)) return;
    std::cout.flush();
    SetConsoleTextAttribute(out, static_cast<WORD>(color & 15));
}

}  // namespace testbed

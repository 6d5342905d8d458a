/*
 * Loads a DLL, looks up its exports and colours console text through the Win32 API. open fills the
 * module handle, symbol reads it and the destructor frees it, so addresses from symbol rely on the
 * object staying alive.
 */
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
    // A bare file name means the file in the current folder, not a search of the system's
    // library folders.
    const std::string file = path.find_first_of("\\/") == std::string::npos ? ".\\" + path : path;
    handle_ = LoadLibraryA(file.c_str());
    if (handle_ == nullptr) {
        // Read at once, because later API calls, FormatMessageA among them, may overwrite the
        // thread's last error.
        const DWORD code = GetLastError();
        error = "LoadLibrary failed with error " + std::to_string(code);
        char text[512];
        DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, code, 0, text, sizeof text, nullptr);
        // Trims the message's ending, so "not found.\r\n" becomes "not found"; a length of 0
        // leaves just the number.
        while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                              text[length - 1] == ' ' || text[length - 1] == '.'))
            --length;
        if (length > 0) error += ": " + std::string(text, length);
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
    // Buffered text has to reach the console before the attribute changes, or it would appear in
    // the new colour.
    std::cout.flush();
    SetConsoleTextAttribute(out, static_cast<WORD>(color & 15));
}

}  // namespace testbed

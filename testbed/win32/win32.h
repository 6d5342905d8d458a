// The Win32 calls the testbed and its tests make, by their Win32 names. On Windows they are
// the system's own; elsewhere the stand-in answers them with the documented behaviour.
#pragma once

#if defined(_WIN32)

#include "host/win32.h"

#else

#include <cstdint>

#define WIN32_STANDIN_API extern "C" __attribute__((visibility("default")))

using BOOL = int;
using DWORD = std::uint32_t;
using SHORT = std::int16_t;
using HANDLE = void*;
using HMODULE = void*;
using LPCWSTR = const wchar_t*;
using LPCSTR = const char*;
using FARPROC = void (*)();

struct MODULEINFO {
    void* lpBaseOfDll;
    DWORD SizeOfImage;
    void* EntryPoint;
};

WIN32_STANDIN_API HMODULE GetModuleHandleW(LPCWSTR moduleName);
WIN32_STANDIN_API HMODULE GetModuleHandleA(LPCSTR moduleName);
WIN32_STANDIN_API FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
WIN32_STANDIN_API HANDLE GetCurrentProcess();
WIN32_STANDIN_API BOOL K32GetModuleInformation(HANDLE process, HMODULE module, MODULEINFO* info,
                                               DWORD size);
WIN32_STANDIN_API SHORT GetAsyncKeyState(int virtualKey);

#endif

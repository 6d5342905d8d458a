// Control side of the Win32 stand-in (Linux only): the testbed decides what the module's
// platform calls answer.
#pragma once

#include <cstdint>
#include <string>

#define TESTBED_WIN32_API __attribute__((visibility("default")))

namespace testbed::win32 {

// The process's main executable image as GetModuleHandleW(nullptr) and
// K32GetModuleInformation report it; `name` is what GetModuleHandleA matches.
TESTBED_WIN32_API void setMainImage(void* base, std::uint32_t size,
                                    const std::string& name = "FactoryGame-Win64-Shipping.exe");
TESTBED_WIN32_API void setModuleInformationFails(bool fails);

// A key goes down or up. Going down also sets the "pressed since the last query" bit.
TESTBED_WIN32_API void setKeyDown(int virtualKey, bool down);

// Symbols that GetProcAddress resolves in the main image.
TESTBED_WIN32_API void publishSymbol(const std::string& name, void* address);
TESTBED_WIN32_API void clearSymbols();

// Back to the state of a fresh process.
TESTBED_WIN32_API void reset();

}  // namespace testbed::win32

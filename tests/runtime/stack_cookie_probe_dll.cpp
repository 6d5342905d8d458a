// A DLL of this build's for the stack-cookie probe: its cookie is its own, set by its entry
// point, and an overrun in it ends the process as one in the program does.
#include <cstddef>
#include <cstdint>

extern "C" std::uintptr_t __security_cookie;

namespace {

volatile std::size_t overrunLength = 48;

}  // namespace

extern "C" __declspec(dllexport) std::uintptr_t probeDllCookie() {
    return __security_cookie;
}

// The buffer reached through a volatile pointer: the writes past its end stay in the code.
extern "C" __declspec(dllexport) __declspec(noinline) int probeDllOverrun(const char* text) {
    char buffer[16];
    char* volatile out = buffer;
    for (std::size_t i = 0; i < overrunLength; ++i) out[i] = text[i];
    return out[1];
}

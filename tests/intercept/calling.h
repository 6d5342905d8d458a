// Calling patched functions and reading their first bytes, for the interception tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace intercept_test {

using Function = int (*)(int);

// Calls through a volatile pointer, so the compiler cannot call or fold the body directly.
inline int call(void* function, int argument) {
    Function volatile pointer = reinterpret_cast<Function>(function);
    return pointer(argument);
}

inline void* address(Function f) {
    return reinterpret_cast<void*>(f);
}

// Enough to hold the jump and the instructions it displaces.
inline std::array<std::uint8_t, 24> bytesAt(const void* code) {
    std::array<std::uint8_t, 24> bytes;
    std::memcpy(bytes.data(), code, bytes.size());
    return bytes;
}

}  // namespace intercept_test

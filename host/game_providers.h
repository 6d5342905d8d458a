// What only the game can tell the module where the system cannot (Linux): C functions that
// the game's process exports under these names, looked up when first needed. A process that
// exports none leaves the features that need them inert.
#pragma once

#include <cstddef>

extern "C" {
// The main executable image; false when there is none to show.
using MirrelGameMainImage = bool(const void** base, std::size_t* size);
// A key down now or pressed since it was last asked about (asking clears the latter).
using MirrelGameKeyState = bool(int virtualKey);
// A function the game publishes by name in one of its modules, or null.
using MirrelGameSymbol = void*(const char* module, const char* function);
}

namespace host::provider {

inline constexpr char kMainImage[] = "mirrel_game_main_image";
inline constexpr char kKeyState[] = "mirrel_game_key_state";
inline constexpr char kSymbol[] = "mirrel_game_symbol";

// The provider exported by that name anywhere in the process, or null.
void* find(const char* name);

template <typename Function>
Function* find(const char* name) {
    return reinterpret_cast<Function*>(find(name));
}

}  // namespace host::provider

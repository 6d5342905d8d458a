// The stand-in game's side of host/game_providers.h: what the module asks the game for,
// answered from the Win32 stand-in's state, so that both agree on every answer.
#include "host/game_providers.h"

#include <type_traits>

#include "testbed/win32/win32.h"

extern "C" {

WIN32_STANDIN_API bool mirrel_game_main_image(const void** base, std::size_t* size) {
    HMODULE module = GetModuleHandleW(nullptr);
    MODULEINFO info{};
    if (module == nullptr ||
        !K32GetModuleInformation(GetCurrentProcess(), module, &info, sizeof(info))) {
        return false;
    }
    *base = module;
    *size = info.SizeOfImage;
    return true;
}

WIN32_STANDIN_API bool mirrel_game_key_state(int virtualKey) {
    return GetAsyncKeyState(virtualKey) != 0;
}

WIN32_STANDIN_API void* mirrel_game_symbol(const char* module, const char* function) {
    HMODULE handle = GetModuleHandleA(module);
    return handle == nullptr ? nullptr : reinterpret_cast<void*>(GetProcAddress(handle, function));
}

}  // extern "C"

static_assert(std::is_same_v<decltype(mirrel_game_main_image), MirrelGameMainImage>);
static_assert(std::is_same_v<decltype(mirrel_game_key_state), MirrelGameKeyState>);
static_assert(std::is_same_v<decltype(mirrel_game_symbol), MirrelGameSymbol>);

// Here the symbol service is the game's own: it resolves the names it publishes for its
// modules (host/game_providers.h).
#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstdint>

#include "host/game_providers.h"
#include "intercept/detours.h"
#include "intercept/function_extent.h"

extern "C" void* DETOUR_API DetourFindFunction(const char* module, const char* function) {
    static auto* const provider = host::provider::find<MirrelGameSymbol>(host::provider::kSymbol);
    if (module == nullptr || function == nullptr || provider == nullptr) return nullptr;
    return provider(module, function);
}

namespace intercept {

// Only dynamic symbols are known to the loader; a program's own functions count only if it
// exports them.
std::optional<std::size_t> bytesToFunctionEnd(const void* address) {
    Dl_info info{};
    void* entry = nullptr;
    if (dladdr1(address, &info, &entry, RTLD_DL_SYMENT) == 0) return std::nullopt;
    const auto* symbol = static_cast<const ElfW(Sym)*>(entry);
    if (symbol == nullptr || info.dli_saddr == nullptr || symbol->st_size == 0 ||
        ELF64_ST_TYPE(symbol->st_info) != STT_FUNC) {
        return std::nullopt;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(info.dli_saddr);
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    if (at < start || at >= start + symbol->st_size) return std::nullopt;
    return start + symbol->st_size - at;
}

}  // namespace intercept

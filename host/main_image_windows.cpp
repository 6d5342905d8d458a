/*
 * Describes the executable that started the process: its module handle is also the address it is
 * mapped at, so only the size needs a query.
 */
#include "host/main_image.h"
#include "host/win32.h"

namespace host {

std::optional<MainImage> mainImage() {
    HMODULE module = GetModuleHandleW(nullptr);
    if (module == nullptr) return std::nullopt;
    MODULEINFO info{};
    if (!K32GetModuleInformation(GetCurrentProcess(), module, &info, sizeof(info))) {
        return std::nullopt;
    }
    return MainImage{reinterpret_cast<const std::uint8_t*>(module), info.SizeOfImage};
}

}  // namespace host

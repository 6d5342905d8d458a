/*
 * Takes the image from the game's exported function, looked up once, and treats a null base as no
 * image even when the provider returns true.
 */
#include "host/game_providers.h"
#include "host/main_image.h"

namespace host {

std::optional<MainImage> mainImage() {
    static auto* const provider = provider::find<MirrelGameMainImage>(provider::kMainImage);
    const void* base = nullptr;
    std::size_t size = 0;
    if (provider == nullptr || !provider(&base, &size) || base == nullptr) return std::nullopt;
    return MainImage{static_cast<const std::uint8_t*>(base), size};
}

}  // namespace host

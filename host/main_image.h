// The game's main executable image, where the engine's code and tables lie.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace host {

struct MainImage {
    const std::uint8_t* base = nullptr;
    std::size_t size = 0;
};

// None when the process shows no main image to the module.
std::optional<MainImage> mainImage();

}  // namespace host

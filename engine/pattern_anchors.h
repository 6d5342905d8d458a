// Which fixed bytes of a pattern a scan looks for first: the ones machine code holds least
// often, so that few places pass them and need the whole pattern checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace mirrel {

struct PatternAnchors {
    // 0 when the mask fixes no byte; with one fixed byte both anchors are that byte.
    std::size_t count = 0;
    std::size_t position[2] = {0, 0};
    std::uint8_t value[2] = {0, 0};
};

// How often `value` occurs in x86-64 code, in parts per million.
std::uint32_t codeByteFrequency(std::uint8_t value);

// The two rarest fixed positions of the pattern (the lower position on a tie).
PatternAnchors chooseAnchors(std::string_view mask, const std::uint8_t* bytes);

}  // namespace mirrel

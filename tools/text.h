// How the tools spell numbers and a file's text for people and scripts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mirrel::text {

// "0x1f": lower case, no padding.
std::string hex(std::uint64_t value);

// A name from a file as it is shown: bytes outside printable ASCII, and the backslash, as
// \xHH; past kShownLength bytes cut, with the whole length said.
inline constexpr std::size_t kShownLength = 1023;
std::string shown(std::string_view name);

}  // namespace mirrel::text

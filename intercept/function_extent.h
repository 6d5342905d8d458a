// Where a function ends, as far as the platform's own records know it.
#pragma once

#include <cstddef>
#include <optional>

namespace intercept {

// Bytes from `address` to the end of the function that holds it: from the unwind table on
// Windows, from the symbol's size elsewhere. Nothing when no record covers the address.
std::optional<std::size_t> bytesToFunctionEnd(const void* address);

}  // namespace intercept

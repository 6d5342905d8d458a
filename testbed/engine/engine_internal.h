// What the engine's sources share among themselves; callers outside testbed/engine never need it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/engine_layout.h"

namespace testbed {

namespace detail {

[[noreturn]] void fail(const char* message);

// Implemented per platform: zero-filled read-write pages. Releasing an image that the Win32
// stand-in reports as the main one also withdraws it there.
std::uint8_t* allocateImagePages(std::size_t size);
void releaseImagePages(std::uint8_t* base, std::size_t size);
// Makes whole pages of such memory inaccessible, so that any touch faults.
void forbidImagePages(std::uint8_t* at, std::size_t size);

}  // namespace detail

// The names every engine source works with.
namespace layout = host::layout;
using detail::fail;
using host::EngineObject;
using host::readField;
using host::writeField;

}  // namespace testbed

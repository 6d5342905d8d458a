// Unaligned reads and writes of the fields inside instructions, and the rel32 reach.
#pragma once

#include <cstdint>
#include <cstring>

namespace intercept {

inline std::int32_t readInt32(const std::uint8_t* p) {
    std::int32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

inline void writeInt32(std::uint8_t* p, std::int32_t value) {
    std::memcpy(p, &value, sizeof value);
}
inline void writeUint64(std::uint8_t* p, std::uint64_t value) {
    std::memcpy(p, &value, sizeof value);
}

// Signed distance from `next` to `target` if it fits in rel32.
inline bool rel32(std::uintptr_t next, std::uintptr_t target, std::int32_t& out) {
    auto distance = static_cast<std::int64_t>(target - next);
    if (distance < INT32_MIN || distance > INT32_MAX) return false;
    out = static_cast<std::int32_t>(distance);
    return true;
}

}  // namespace intercept

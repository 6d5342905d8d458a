// The few virtual-memory services code patching needs, one implementation per platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace intercept::memory {

std::size_t pageSize();

// Bytes from `address` on (at most `wanted`) that lie in committed, readable memory.
std::size_t readableBytes(const void* address, std::size_t wanted);

// Makes the page at `page` writable while keeping it executable, so that code running from
// the same page keeps running. Returns the protection it had, in the platform's terms.
std::optional<unsigned> makeWritable(void* page);
bool restoreProtection(void* page, unsigned previous);

// Furthest distance between a target and memory allocated for it by allocateNear: every
// byte of such memory is within a rel32 jump of the target's first bytes.
inline constexpr std::uint64_t kNearReach = 0x7FF00000;

// Read-write memory of `size` bytes (at most one page) within kNearReach of `target`, or
// null. Freshly allocated, so nothing runs from it yet.
void* allocateNear(const void* target, std::size_t size);
// Turns memory from allocateNear into read-execute.
bool sealExecutable(void* block, std::size_t size);
void release(void* block, std::size_t size);

void flushInstructionCache(const void* address, std::size_t size);

}  // namespace intercept::memory

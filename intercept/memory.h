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

// Furthest distance between a trampoline's bytes and an address it refers to with rel32:
// less than 2 GiB by the trampoline's own size and then some.
inline constexpr std::uint64_t kNearReach = 0x7FF00000;

// Read-write memory of `size` bytes (at most one page) lying wholly in [low, high), as
// near `origin` as found, or null. Freshly allocated, so nothing runs from it yet.
void* allocateWithin(std::uintptr_t low, std::uintptr_t high, const void* origin, std::size_t size);
// Turns memory from allocateNear into read-execute.
bool sealExecutable(void* block, std::size_t size);
void release(void* block, std::size_t size);

void flushInstructionCache(const void* address, std::size_t size);

// One locked 16-byte compare-and-exchange of the aligned `block`: stores `desired` if it
// holds `expected`, else loads what it holds into `expected`. No portable form is lock-free
// on every compiler, hence one per platform.
bool compareExchange16(std::uint64_t* block, std::uint64_t (&expected)[2],
                       const std::uint64_t (&desired)[2]);

}  // namespace intercept::memory

/*
 * Provides the same memory services through VirtualQuery, VirtualProtect and VirtualAlloc. It asks
 * about one region at a time instead of reading a list, so a region may change between a query and
 * the call that relies on it. allocateWithin moves two cursors away from the wanted address and
 * lets tryAllocateAt probe each place. The only state kept is the system information, fetched
 * once.
 */
#include <intrin.h>
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "intercept/memory.h"

namespace intercept::memory {
namespace {

const SYSTEM_INFO& systemInfo() {
    static const SYSTEM_INFO info = [] {
        SYSTEM_INFO result{};
        GetSystemInfo(&result);
        return result;
    }();
    return info;
}

bool isReadable(const MEMORY_BASIC_INFORMATION& info) {
    // PAGE_GUARD is a modifier added to an ordinary protection such as PAGE_READWRITE, so it must
    // be ruled out before the readable kinds are matched. Touching such a page raises an
    // exception.
    if (info.State != MEM_COMMIT || (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0) {
        return false;
    }
    return (info.Protect & (PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                            PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY)) != 0;
}

std::uintptr_t distance(std::uintptr_t a, std::uintptr_t b) {
    return a > b ? a - b : b - a;
}

// Reserves and commits at `place` if the whole block there is free.
void* tryAllocateAt(std::uintptr_t place, std::size_t size) {
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(reinterpret_cast<void*>(place), &info, sizeof info) == 0) return nullptr;
    if (info.State != MEM_FREE) return nullptr;
    const auto regionEnd = reinterpret_cast<std::uintptr_t>(info.BaseAddress) + info.RegionSize;
    // Measured from `place`, which may lie well inside the free region. If another thread takes it
    // after the query, VirtualAlloc returns null and the search goes on.
    if (regionEnd - place < size) return nullptr;
    return VirtualAlloc(reinterpret_cast<void*>(place), size, MEM_RESERVE | MEM_COMMIT,
                        PAGE_READWRITE);
}

}  // namespace

std::size_t pageSize() {
    return systemInfo().dwPageSize;
}

std::size_t readableBytes(const void* address, std::size_t wanted) {
    auto at = reinterpret_cast<std::uintptr_t>(address);
    const std::uintptr_t stop = at + wanted;
    while (at < stop) {
        MEMORY_BASIC_INFORMATION info{};
        if (VirtualQuery(reinterpret_cast<void*>(at), &info, sizeof info) == 0) break;
        if (!isReadable(info)) break;
        // BaseAddress is the start of the page holding `at`, so the region's end is counted from
        // there, not from `at`.
        at = std::min(stop, reinterpret_cast<std::uintptr_t>(info.BaseAddress) + info.RegionSize);
    }
    return at - reinterpret_cast<std::uintptr_t>(address);
}

std::optional<unsigned> makeWritable(void* page) {
    DWORD previous = 0;
    // `page` must be the start of a page: a range straddling two would change both but report the
    // old protection of the first alone.
    if (!VirtualProtect(page, pageSize(), PAGE_EXECUTE_READWRITE, &previous)) {
        return std::nullopt;
    }
    return static_cast<unsigned>(previous);
}

bool restoreProtection(void* page, unsigned previous) {
    // VirtualProtect fails without a place to store the old protection, even when nobody needs it.
    DWORD ignored = 0;
    return VirtualProtect(page, pageSize(), static_cast<DWORD>(previous), &ignored) != 0;
}

void* allocateWithin(std::uintptr_t low, std::uintptr_t high, const void* around,
                     std::size_t size) {
    const SYSTEM_INFO& info = systemInfo();
    const std::uintptr_t granularity = info.dwAllocationGranularity;
    const auto lowest =
        std::max(reinterpret_cast<std::uintptr_t>(info.lpMinimumApplicationAddress), low);
    const auto top =
        std::min(reinterpret_cast<std::uintptr_t>(info.lpMaximumApplicationAddress), high);
    // Keeps `top - size` from wrapping and ensures lowest <= highest, which std::clamp requires.
    if (top < lowest + size) return nullptr;
    const std::uintptr_t highest = top - size;
    const auto origin = std::clamp(reinterpret_cast<std::uintptr_t>(around), lowest, highest);

    // Walk outwards from the target on both sides, always probing the nearer side next;
    // VirtualQuery lets each step skip a whole region.
    std::uintptr_t up = (origin + granularity - 1) / granularity * granularity;
    std::uintptr_t down = origin / granularity * granularity;
    // Zero marks the downward side as used up, so the unsigned subtraction cannot wrap.
    down = down >= granularity ? down - granularity : 0;
    while (up <= highest || (down >= lowest && down != 0)) {
        const bool upUsable = up <= highest;
        const bool downUsable = down >= lowest && down != 0;
        // On equal distance the upper place goes first.
        const bool goUp =
            upUsable && (!downUsable || distance(up, origin) <= distance(down, origin));
        const std::uintptr_t place = goUp ? up : down;
        if (void* block = tryAllocateAt(place, size)) return block;

        MEMORY_BASIC_INFORMATION region{};
        if (VirtualQuery(reinterpret_cast<void*>(place), &region, sizeof region) == 0) {
            if (goUp) {
                // One past `highest` ends the upward side; the other side may still go on.
                up = highest + 1;
            } else {
                down = 0;
            }
            continue;
        }
        if (goUp) {
            const auto end =
                reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize;
            // Places must be multiples of the granularity. With 0x10000, a region ending at
            // 0x45000 leads from 0x30000 to 0x50000. The first operand guarantees progress.
            up = std::max(up + granularity, (end + granularity - 1) / granularity * granularity);
        } else {
            // Below the start of whatever occupies this place.
            auto start = reinterpret_cast<std::uintptr_t>(
                region.State == MEM_FREE ? region.BaseAddress : region.AllocationBase);
            // A free region is reported from the queried page on, so a free place that failed
            // moves down one granule, while an occupied one jumps below its whole allocation: base
            // 0x20000 leads from 0x50000 to 0x10000.
            start = std::min(start, place);
            start = start / granularity * granularity;
            down = start >= granularity ? start - granularity : 0;
        }
    }
    return nullptr;
}

bool sealExecutable(void* block, std::size_t size) {
    DWORD ignored = 0;
    return VirtualProtect(block, size, PAGE_EXECUTE_READ, &ignored) != 0;
}

void release(void* block, std::size_t) {
    // MEM_RELEASE demands size 0 and the exact address VirtualAlloc returned, hence the unused
    // parameter.
    VirtualFree(block, 0, MEM_RELEASE);
}

void flushInstructionCache(const void* address, std::size_t size) {
    FlushInstructionCache(GetCurrentProcess(), address, size);
}

bool compareExchange16(std::uint64_t* block, std::uint64_t (&expected)[2],
                       const std::uint64_t (&desired)[2]) {
    // The intrinsic takes the high half before the low one, so desired[1] comes first. It writes
    // what the block held back into `expected`, and needs the block aligned to 16 bytes.
    return _InterlockedCompareExchange128(
               reinterpret_cast<volatile __int64*>(block), static_cast<__int64>(desired[1]),
               static_cast<__int64>(desired[0]), reinterpret_cast<__int64*>(expected)) != 0;
}

}  // namespace intercept::memory

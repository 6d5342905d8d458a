/*
 * Answers questions about memory from the kernel's map listing and changes memory through
 * mprotect, mmap and munmap. The listing is read afresh for each question, so an answer is a
 * snapshot that another thread may outdate. Reading it allocates, so readableBytes, makeWritable
 * and allocateWithin must not run while a Freeze holds other threads. A block goes from
 * allocateWithin, where it is writable, through sealExecutable to release.
 */
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "intercept/memory.h"

namespace intercept::memory {
namespace {

// Half-open: `end` is the first byte after the mapping.
struct Mapping {
    std::uintptr_t begin;
    std::uintptr_t end;
    unsigned protection;  // PROT_* bits
};

// The kernel has no call that reports a page's protection; its map listing does.
std::vector<Mapping> readMappings() {
    std::vector<Mapping> mappings;
    std::FILE* file = std::fopen("/proc/self/maps", "r");
    // An empty list makes readableBytes return 0 and makeWritable fail, while allocateWithin sees
    // one gap spanning its whole range and leaves the choice to mmap.
    if (file == nullptr) return mappings;
    char line[512];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        std::uintptr_t begin = 0, end = 0;
        char perms[5] = {};
        // Four permission characters and the terminator fill `perms`; the fourth, private or
        // shared, is not used.
        if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %4s", &begin, &end, perms) != 3) {
            continue;
        }
        unsigned protection = PROT_NONE;
        if (perms[0] == 'r') protection |= PROT_READ;
        if (perms[1] == 'w') protection |= PROT_WRITE;
        if (perms[2] == 'x') protection |= PROT_EXEC;
        mappings.push_back({begin, end, protection});
    }
    std::fclose(file);
    return mappings;
}

std::optional<unsigned> protectionAt(std::uintptr_t address) {
    for (const Mapping& mapping : readMappings()) {
        if (address >= mapping.begin && address < mapping.end) return mapping.protection;
    }
    return std::nullopt;
}

std::uintptr_t distance(std::uintptr_t a, std::uintptr_t b) {
    return a > b ? a - b : b - a;
}

}  // namespace

std::size_t pageSize() {
    static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

std::size_t readableBytes(const void* address, std::size_t wanted) {
    auto at = reinterpret_cast<std::uintptr_t>(address);
    const std::uintptr_t stop = at + wanted;
    const std::vector<Mapping> mappings = readMappings();
    // Goes from mapping to mapping, since a range may span several. With 32 bytes wanted from
    // 0x1ff0 and nothing readable from 0x2000 on, the result is 16.
    while (at < stop) {
        auto found = std::find_if(mappings.begin(), mappings.end(),
                                  [&](const Mapping& m) { return at >= m.begin && at < m.end; });
        if (found == mappings.end() || (found->protection & PROT_READ) == 0) break;
        at = std::min(stop, found->end);
    }
    return at - reinterpret_cast<std::uintptr_t>(address);
}

std::optional<unsigned> makeWritable(void* page) {
    // Must be read before mprotect, after which the listing would show the new protection. `page`
    // has to be page-aligned or mprotect refuses it.
    const auto previous = protectionAt(reinterpret_cast<std::uintptr_t>(page));
    if (!previous) return std::nullopt;
    if (::mprotect(page, pageSize(), PROT_READ | PROT_WRITE | PROT_EXEC) != 0) {
        return std::nullopt;
    }
    return previous;
}

bool restoreProtection(void* page, unsigned previous) {
    return ::mprotect(page, pageSize(), static_cast<int>(previous)) == 0;
}

void* allocateWithin(std::uintptr_t low, std::uintptr_t high, const void* origin,
                     std::size_t size) {
    const std::size_t page = pageSize();
    size = (size + page - 1) / page * page;
    const auto near = reinterpret_cast<std::uintptr_t>(origin);
    // Keeps places above zero, which mmap would take as no hint at all. Rounding `low` up and
    // `high` down then keeps whole pages inside the caller's range.
    low = std::max<std::uintptr_t>(low, std::max<std::uintptr_t>(0x10000, page));
    low = (low + page - 1) / page * page;
    high = high / page * page;
    // Also keeps `high - size` in `inside` from wrapping below zero.
    if (high <= low || high - low < size) return nullptr;
    auto inside = [&](std::uintptr_t place) { return place >= low && place <= high - size; };

    // The place closest to `origin` in each gap between mappings, within [low, high).
    std::vector<std::uintptr_t> candidates;
    auto consider = [&](std::uintptr_t gapBegin, std::uintptr_t gapEnd) {
        gapBegin = std::max(gapBegin, low);
        gapEnd = std::min(gapEnd, high);
        if (gapEnd <= gapBegin || gapEnd - gapBegin < size) return;
        std::uintptr_t place = gapBegin;
        // A gap below `near` offers its last fitting place, one above it its first, and one around
        // it the page of `near`. With size 0x1000 and near 0x5800, the gap 0x1000-0x3000 gives
        // 0x2000 and 0x8000-0xa000 gives 0x8000.
        if (gapEnd - size <= near) {
            place = gapEnd - size;
        } else if (gapBegin < near) {
            place = near / page * page;
        }
        if (inside(place)) candidates.push_back(place);
    };
    std::uintptr_t previousEnd = low;
    for (const Mapping& mapping : readMappings()) {
        consider(previousEnd, mapping.begin);
        // The furthest end so far; a mapping that begins before it yields an empty gap, which
        // `consider` drops.
        previousEnd = std::max(previousEnd, mapping.end);
    }
    consider(previousEnd, high);
    std::sort(candidates.begin(), candidates.end(), [&](std::uintptr_t a, std::uintptr_t b) {
        return distance(a, near) < distance(b, near);
    });

    for (std::uintptr_t place : candidates) {
        // Only a hint: the kernel may place the block elsewhere if the gap has meanwhile
        // been taken, in which case it is given back and the next gap tried.
        void* block = ::mmap(reinterpret_cast<void*>(place), size, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) continue;
        if (inside(reinterpret_cast<std::uintptr_t>(block))) return block;
        ::munmap(block, size);
    }
    return nullptr;
}

// The code must be written before this call, as it takes the write permission away.
bool sealExecutable(void* block, std::size_t size) {
    return ::mprotect(block, size, PROT_READ | PROT_EXEC) == 0;
}

void release(void* block, std::size_t size) {
    // Rounds as allocateWithin does, so the caller passes the size it asked for.
    const std::size_t page = pageSize();
    ::munmap(block, (size + page - 1) / page * page);
}

void flushInstructionCache(const void* address, std::size_t size) {
    auto* begin = const_cast<char*>(static_cast<const char*>(address));
    __builtin___clear_cache(begin, begin + size);
}

bool compareExchange16(std::uint64_t* block, std::uint64_t (&expected)[2],
                       const std::uint64_t (&desired)[2]) {
    // The instruction compares rdx:rax with the block and stores rcx:rbx on a match, so index 0 is
    // the low half. On a mismatch the block's content lands in `expected`: with {1, 2} expected
    // and {1, 3} held, it becomes {1, 3}. The operand `*block` names only the first 8 bytes; the
    // memory clobber covers the rest. A block not aligned to 16 bytes faults.
    bool stored;
    asm volatile("lock cmpxchg16b %1"
                 : "=@ccz"(stored), "+m"(*block), "+a"(expected[0]), "+d"(expected[1])
                 : "b"(desired[0]), "c"(desired[1])
                 : "memory");
    return stored;
}

}  // namespace intercept::memory

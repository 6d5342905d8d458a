// What the operating system reports about a page, asked independently of the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace intercept_test {

struct PageAccess {
    bool mapped = false;
    bool read = false;
    bool write = false;
    bool execute = false;
    std::string raw;  // the platform's own spelling, to compare before and after

    bool operator==(const PageAccess&) const = default;
};

PageAccess pageAccess(const void* address);

// Executable memory at least 4 GiB away from `anchor`, holding `code`; null if the address
// space offers none.
void* placeCodeFarFrom(const void* anchor, const unsigned char* code, std::size_t size);

// A page holding `code` that can be read but never made writable (a read-only view of a
// shared mapping); null if the platform refuses to make one.
void* placeCodeReadOnly(const unsigned char* code, std::size_t size);

// A page that is reserved but cannot be read.
void* inaccessiblePage();

// Address space [begin, end) reserved and inaccessible, so that nothing can be allocated
// there until it is released; false if any of it is taken already.
bool reserveRange(std::uintptr_t begin, std::uintptr_t end);
void releaseRange(std::uintptr_t begin, std::uintptr_t end);

}  // namespace intercept_test

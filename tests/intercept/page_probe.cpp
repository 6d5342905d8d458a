/*
 * Asks the operating system directly what access a page has, and builds the awkward memory the
 * interception tests need: code far from an anchor, a page that stays read-only, an unreadable
 * page and a blocked address range. The same functions are written twice, on VirtualQuery and
 * VirtualAlloc for Windows and on /proc/self/maps and mmap elsewhere. Failure comes back as null,
 * false or a default PageAccess, so a test can skip or assert. Code pages stay mapped once handed
 * out; only what reserveRange takes has a counterpart that gives it back.
 */
#include "tests/intercept/page_probe.h"

#include <cstdint>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#endif

namespace intercept_test {
namespace {
// 16 GiB, four times the distance promised, so rounding a candidate down to a page or 64 KiB
// boundary cannot bring it too close.
constexpr std::uint64_t kFar = std::uint64_t{16} << 30;
}

#if defined(_WIN32)

PageAccess pageAccess(const void* address) {
    PageAccess access;
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(address, &info, sizeof info) == 0 || info.State != MEM_COMMIT) return access;
    // The low byte holds the basic protection; modifiers such as PAGE_GUARD sit above it and would
    // spoil the comparisons below. `raw` keeps the whole value, so a changed modifier still makes
    // two results unequal.
    const DWORD p = info.Protect & 0xFF;
    access.mapped = true;
    access.execute = p == PAGE_EXECUTE || p == PAGE_EXECUTE_READ || p == PAGE_EXECUTE_READWRITE ||
                     p == PAGE_EXECUTE_WRITECOPY;
    // Copy-on-write pages count as writable, since a store to them succeeds and gives the process
    // its own copy.
    access.write = p == PAGE_READWRITE || p == PAGE_WRITECOPY || p == PAGE_EXECUTE_READWRITE ||
                   p == PAGE_EXECUTE_WRITECOPY;
    access.read = p != PAGE_NOACCESS && p != PAGE_EXECUTE;
    access.raw = std::to_string(info.Protect);
    return access;
}

void* placeCodeFarFrom(const void* anchor, const unsigned char* code, std::size_t size) {
    const auto origin = reinterpret_cast<std::uintptr_t>(anchor);
    for (std::uint64_t step = 1; step <= 64; ++step) {
        // Reservations start on 64 KiB boundaries. VirtualAlloc takes exactly this place or fails,
        // so the distance needs no check afterwards.
        const std::uintptr_t place = (origin + step * kFar) & ~std::uintptr_t{0xFFFF};
        void* block = VirtualAlloc(reinterpret_cast<void*>(place), 4096, MEM_RESERVE | MEM_COMMIT,
                                   PAGE_READWRITE);
        if (block == nullptr) continue;
        std::memcpy(block, code, size);
        DWORD old = 0;
        VirtualProtect(block, 4096, PAGE_EXECUTE_READ, &old);
        FlushInstructionCache(GetCurrentProcess(), block, size);
        return block;
    }
    return nullptr;
}

void* placeCodeReadOnly(const unsigned char* code, std::size_t size) {
    HANDLE section =
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
    if (section == nullptr) return nullptr;
    // Two views of one section: bytes stored through the first show up in the second, which has no
    // write access itself. The views keep the section alive after its handle is closed.
    void* writable = MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 4096);
    void* readable = MapViewOfFile(section, FILE_MAP_READ, 0, 0, 4096);
    CloseHandle(section);
    if (writable == nullptr || readable == nullptr) return nullptr;
    std::memcpy(writable, code, size);
    UnmapViewOfFile(writable);
    return readable;
}

void* inaccessiblePage() {
    // Reserved but not committed, so pageAccess reports it as unmapped; the mmap version yields a
    // mapped page without permissions.
    return VirtualAlloc(nullptr, 4096, MEM_RESERVE, PAGE_NOACCESS);
}

bool reserveRange(std::uintptr_t begin, std::uintptr_t end) {
    return VirtualAlloc(reinterpret_cast<void*>(begin), end - begin, MEM_RESERVE, PAGE_NOACCESS) ==
           reinterpret_cast<void*>(begin);
}

void releaseRange(std::uintptr_t begin, std::uintptr_t) {
    // MEM_RELEASE demands a size of 0 and frees the whole reservation, so the end is not needed.
    VirtualFree(reinterpret_cast<void*>(begin), 0, MEM_RELEASE);
}

#else

PageAccess pageAccess(const void* address) {
    PageAccess access;
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr) return access;
    char line[512];
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        std::uintptr_t begin = 0, end = 0;
        char perms[5] = {};
        // The range is half-open, as the kernel prints it. A line with "r-xp" gives read and
        // execute without write; %4s and its terminator fill `perms` exactly.
        if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %4s", &begin, &end, perms) == 3 &&
            at >= begin && at < end) {
            access = {true, perms[0] == 'r', perms[1] == 'w', perms[2] == 'x', perms};
            break;
        }
    }
    std::fclose(maps);
    return access;
}

void* placeCodeFarFrom(const void* anchor, const unsigned char* code, std::size_t size) {
    const auto origin = reinterpret_cast<std::uintptr_t>(anchor);
    for (std::uint64_t step = 1; step <= 64; ++step) {
        // Only a hint: the kernel may put the block elsewhere, which is why the distance is
        // measured below.
        const std::uintptr_t hint = (origin + step * kFar) & ~std::uintptr_t{0xFFF};
        void* block = mmap(reinterpret_cast<void*>(hint), 4096, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) continue;
        const auto got = reinterpret_cast<std::uintptr_t>(block);
        // Unsigned, so the smaller is taken from the larger to avoid wrapping around.
        const std::uintptr_t distance = got > origin ? got - origin : origin - got;
        if (distance < (std::uint64_t{4} << 30)) {
            munmap(block, 4096);
            continue;
        }
        std::memcpy(block, code, size);
        mprotect(block, 4096, PROT_READ | PROT_EXEC);
        __builtin___clear_cache(static_cast<char*>(block), static_cast<char*>(block) + size);
        return block;
    }
    return nullptr;
}

void* placeCodeReadOnly(const unsigned char* code, std::size_t size) {
    char path[] = "/tmp/intercept-readonly-XXXXXX";
    const int writable = mkstemp(path);
    if (writable < 0) return nullptr;
    unsigned char page[4096] = {};
    std::memcpy(page, code, size);
    const bool written = write(writable, page, sizeof page) == static_cast<ssize_t>(sizeof page);
    close(writable);
    // Opened for reading only, a shared mapping can never gain write access.
    const int readable = written ? open(path, O_RDONLY) : -1;
    // The name can go at once; the open descriptor, and later the mapping, keep the contents.
    unlink(path);
    if (readable < 0) return nullptr;
    void* block = mmap(nullptr, sizeof page, PROT_READ, MAP_SHARED, readable, 0);
    close(readable);
    return block == MAP_FAILED ? nullptr : block;
}

void* inaccessiblePage() {
    void* block = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
}

bool reserveRange(std::uintptr_t begin, std::uintptr_t end) {
    // MAP_FIXED_NOREPLACE fails on an overlap, where plain MAP_FIXED would throw out the mapping
    // already there.
    void* block = mmap(reinterpret_cast<void*>(begin), end - begin, PROT_NONE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (block == MAP_FAILED) return false;
    if (block != reinterpret_cast<void*>(begin)) {
        munmap(block, end - begin);  // a kernel that only took the address as a hint
        return false;
    }
    return true;
}

void releaseRange(std::uintptr_t begin, std::uintptr_t end) {
    munmap(reinterpret_cast<void*>(begin), end - begin);
}

#endif

}  // namespace intercept_test

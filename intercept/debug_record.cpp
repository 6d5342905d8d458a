/*
 * Walks a mapped PE32+ image from its DOS header through the optional header to the debug
 * directory, and copies GUID, age and path from the first usable CodeView entry. Offsets found in
 * the image are checked against its size before they are followed. An unfit header ends the walk
 * without a record, while an unfit entry only moves it to the next one.
 */
#include "intercept/debug_record.h"

#include <algorithm>
#include <cstring>

#include "format/codeview.h"

namespace intercept {

namespace {

constexpr std::size_t kDosHeaderSize = 64;
constexpr std::size_t kFileHeaderSize = 20;
constexpr std::uint16_t kPe32Plus = 0x20B;
constexpr std::size_t kDataDirectoriesAt = 112;  // in the PE32+ optional header
constexpr std::uint32_t kDebugDirectory = 6;
constexpr std::size_t kDebugEntrySize = 28;
constexpr std::uint32_t kCodeView = 2;
constexpr std::size_t kRsdsHeaderSize = sizeof(mirrel::format::CodeViewRsds);
// Longer than any path the platform opens; a record claiming more is not one to follow.
constexpr std::size_t kPathLimit = 32767;

// Whether [at, at + count) lies inside [0, size).
bool inside(std::uint64_t at, std::uint64_t count, std::size_t size) {
    // Compares with the room left rather than forming at + count, which could wrap; the first test
    // keeps the subtraction from going below zero.
    return at <= size && count <= size - at;
}

// Reads up to four bytes, lowest first, starting from the last: 0B 02 gives 0x02, then 0x020B.
std::uint32_t le(const std::uint8_t* at, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | at[i];
    return value;
}

}  // namespace

std::optional<DebugRecord> debugRecordOf(const std::uint8_t* image, std::size_t size) {
    if (image == nullptr || size < kDosHeaderSize || image[0] != 'M' || image[1] != 'Z')
        return std::nullopt;
    const std::uint32_t pe = le(image + 0x3C, 4);
    if (!inside(pe, 4 + kFileHeaderSize, size) || std::memcmp(image + pe, "PE\0\0", 4) != 0)
        return std::nullopt;
    const std::uint16_t optionalSize = static_cast<std::uint16_t>(le(image + pe + 20, 2));
    const std::uint64_t optional = std::uint64_t{pe} + 4 + kFileHeaderSize;
    // At least 112 bytes, so that the reads at 0 and 108 below stay inside the optional header.
    if (!inside(optional, optionalSize, size) || optionalSize < kDataDirectoriesAt)
        return std::nullopt;
    const std::uint8_t* header = image + optional;
    if (le(header, 2) != kPe32Plus) return std::nullopt;
    const std::uint32_t directories = le(header + 108, 4);
    // 112 + 8 * 6 = 160, so the optional header must have at least 168 bytes to hold this entry's
    // RVA and size.
    const std::uint64_t debugAt = kDataDirectoriesAt + 8 * std::uint64_t{kDebugDirectory};
    if (directories <= kDebugDirectory || debugAt + 8 > optionalSize) return std::nullopt;
    const std::uint32_t debugRva = le(header + debugAt, 4);
    const std::uint32_t debugSize = le(header + debugAt + 4, 4);
    if (debugRva == 0 || !inside(debugRva, debugSize, size)) return std::nullopt;
    // The sums are 64-bit so that a large RVA cannot wrap; a tail shorter than 28 bytes is not
    // taken for an entry.
    for (std::uint64_t entry = debugRva;
         entry + kDebugEntrySize <= std::uint64_t{debugRva} + debugSize; entry += kDebugEntrySize) {
        const std::uint8_t* at = image + entry;
        if (le(at + 12, 4) != kCodeView) continue;
        const std::uint32_t dataSize = le(at + 16, 4);
        // Data that the loader does not map has no address in the image.
        const std::uint32_t dataRva = le(at + 20, 4);
        if (dataRva == 0 || dataSize < kRsdsHeaderSize || !inside(dataRva, dataSize, size))
            continue;
        const std::uint8_t* data = image + dataRva;
        const auto rsds =
            mirrel::format::View(image, size).read<mirrel::format::CodeViewRsds>(dataRva);
        if (!rsds.isRsds()) continue;
        const auto* text = reinterpret_cast<const char*>(data + kRsdsHeaderSize);
        // The extra byte is for the terminator: a path of 32767 characters passes, while a longer
        // one or one not terminated within its data is skipped.
        const std::size_t room = std::min<std::size_t>(dataSize - kRsdsHeaderSize, kPathLimit + 1);
        const void* end = std::memchr(text, '\0', room);
        if (end == nullptr) continue;
        DebugRecord record;
        record.guid = mirrel::format::guidText(rsds.guid);
        record.age = rsds.age;
        record.path.assign(text, static_cast<const char*>(end));
        return record;
    }
    return std::nullopt;
}

}  // namespace intercept

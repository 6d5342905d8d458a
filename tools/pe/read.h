// What the directory readers share with the header reader, which calls them while it reads
// an image. Each throws format::Damage, whose text says what is wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "format/bytes.h"
#include "tools/pe_image.h"

namespace mirrel::pe::read {

using format::Damage;

// Longer names are not ours to compare and longer paths are cut, so no read is unbounded.
inline constexpr std::size_t kMaxTextLength = 1024;

// Bytes [offset, offset + count) of a range of `size` bytes, if they all lie in it.
inline bool inside(std::uint64_t size, std::uint64_t offset, std::uint64_t count) {
    return offset <= size && count <= size - offset;
}

// Text at `rva` of the loaded image up to its NUL, SizeOfImage or kMaxTextLength bytes.
std::string imageText(const Image& image, std::uint64_t rva);

struct Directory {
    std::uint32_t rva = 0;
    std::uint32_t size = 0;
};

// The export directory's tables, each checked to lie inside the image.
ExportTable exportTable(const Image& image, Directory directory);

// The CodeView record the debug directory names, if it names one. `file` is the file's bytes,
// where data the loader does not map lies.
std::optional<CodeView> codeView(const Image& image, Directory directory, format::View file);

}  // namespace mirrel::pe::read

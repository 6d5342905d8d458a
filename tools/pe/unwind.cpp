// The exception directory's unwind table, searched as the system searches it.
#include "tools/pe/read.h"
#include "tools/pe/records.h"
#include "tools/pe_image.h"

namespace mirrel::pe {

std::optional<FunctionRange> functionRangeAt(const Image& image, std::uint32_t rva) {
    constexpr std::uint64_t kEntrySize = sizeof(records::RuntimeFunction);
    if (image.exceptionRva == 0 ||
        !read::inside(image.sizeOfImage, image.exceptionRva, image.exceptionSize)) {
        return std::nullopt;
    }
    // Sorted by begin address, searched by halves as the system does.
    std::uint64_t low = 0, high = image.exceptionSize / kEntrySize;
    while (low < high) {
        const std::uint64_t middle = low + (high - low) / 2;
        const auto entry =
            image.at<records::RuntimeFunction>(image.exceptionRva + kEntrySize * middle);
        const FunctionRange range{entry.begin, entry.end};
        if (rva < range.begin) {
            high = middle;
        } else if (rva >= range.end) {
            low = middle + 1;
        } else {
            return range;
        }
    }
    return std::nullopt;
}

}  // namespace mirrel::pe

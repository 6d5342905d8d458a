// The pattern matcher on a plain buffer, apart from the rest of the scan so that tools
// reading an image from disk use it without the platform and the loader's log.
#include <cstdint>

#include "engine/pattern_scan.h"

namespace mirrel {

const std::uint8_t* findPatternIn(ImageRange image, std::string_view mask,
                                  const std::uint8_t* bytes) {
    const std::size_t length = mask.size();
    if (image.base == nullptr || length > image.size) return nullptr;
    const std::size_t lastStart = image.size - length;
    for (std::size_t offset = 0; offset <= lastStart; ++offset) {
        const std::uint8_t* at = image.base + offset;
        std::size_t position = 0;
        while (position < length && (mask[position] != 'x' || at[position] == bytes[position])) {
            ++position;
        }
        if (position == length) return at;
    }
    return nullptr;
}

std::int64_t instructionTargetOffset(ImageRange image, const std::uint8_t* match) {
    const auto displacement = host::readField<std::int32_t>(match, kDisplacementOffset);
    return static_cast<std::int64_t>(match - image.base) +
           static_cast<std::int64_t>(kInstructionLength) + displacement;
}

const std::uint8_t* instructionTarget(ImageRange image, const std::uint8_t* match,
                                      std::size_t extent) {
    const std::int64_t target = instructionTargetOffset(image, match);
    if (target < 0) return nullptr;
    const auto offset = static_cast<std::uint64_t>(target);
    if (offset > image.size || image.size - offset < extent) return nullptr;
    return image.base + offset;
}

}  // namespace mirrel

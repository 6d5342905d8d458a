// The pattern matcher on a plain buffer, apart from the rest of the scan so that tools
// reading an image from disk use it without the platform and the loader's log.
#include <cstdint>

#include "engine/cpu_features.h"
#include "engine/pattern_match_internal.h"
#include "engine/pattern_scan.h"

namespace mirrel {

namespace pattern {

namespace {

// One start offset after the other: what every other path must equal.
const std::uint8_t* walkFrom(const Search& search, std::size_t from) {
    for (std::size_t offset = from; offset < search.starts; ++offset) {
        const std::uint8_t* at = search.base + offset;
        if (matchesAt(search, at)) return at;
    }
    return nullptr;
}

}  // namespace

bool scanPathRuns(ScanPath path) {
#if defined(_M_X64) || defined(__x86_64__)
    return path != ScanPath::kAvx2 || cpuHasAvx2();
#else
    return path == ScanPath::kByteWalk;
#endif
}

ScanPath bestScanPath() {
    if (scanPathRuns(ScanPath::kAvx2)) return ScanPath::kAvx2;
    if (scanPathRuns(ScanPath::kSse2)) return ScanPath::kSse2;
    return ScanPath::kByteWalk;
}

const std::uint8_t* findOn(ScanPath path, ImageRange image, std::string_view mask,
                           const std::uint8_t* bytes) {
    const std::size_t length = mask.size();
    if (image.base == nullptr || length > image.size) return nullptr;
    Search search{image.base, image.size - length + 1, mask, bytes, {}};
    search.anchors = chooseAnchors(mask, bytes);
    // A mask without a fixed byte matches at the first start; the walk says so at once.
    if (search.anchors.count == 0) path = ScanPath::kByteWalk;

    std::size_t from = 0;
    if (path == ScanPath::kAvx2) {
        if (const std::uint8_t* match = scanAvx2(search, from)) return match;
    }
    if (path == ScanPath::kAvx2 || path == ScanPath::kSse2) {
        if (const std::uint8_t* match = scanSse2(search, from)) return match;
    }
    return walkFrom(search, from);
}

}  // namespace pattern

const std::uint8_t* findPatternIn(ImageRange image, std::string_view mask,
                                  const std::uint8_t* bytes) {
    return pattern::findOn(pattern::bestScanPath(), image, mask, bytes);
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

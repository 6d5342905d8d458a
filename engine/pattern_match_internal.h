// The matcher's inner paths, for its own units and for tests that hold each one to the
// byte-by-byte walk whatever the processor running them prefers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/pattern_anchors.h"
#include "engine/pattern_scan.h"

namespace mirrel::pattern {

enum class ScanPath { kByteWalk, kSse2, kAvx2 };

// The fastest path this processor runs.
ScanPath bestScanPath();
bool scanPathRuns(ScanPath path);

// findPatternIn on a chosen path; the path must run here (scanPathRuns).
const std::uint8_t* findOn(ScanPath path, ImageRange image, std::string_view mask,
                           const std::uint8_t* bytes);

// Every start offset below `starts` is a place where the whole pattern lies in the image.
struct Search {
    const std::uint8_t* base;
    std::size_t starts;
    std::string_view mask;
    const std::uint8_t* bytes;
    PatternAnchors anchors;
};

// Whether every fixed byte of the pattern matches at `at`; nothing else is read.
inline bool matchesAt(const Search& search, const std::uint8_t* at) {
    for (std::size_t position = 0; position < search.mask.size(); ++position) {
        if (search.mask[position] == 'x' && at[position] != search.bytes[position]) return false;
    }
    return true;
}

// The first match at a start offset from `from` on, looking at whole blocks of positions
// only; `from` is left at the first offset not looked at when there is none.
const std::uint8_t* scanSse2(const Search& search, std::size_t& from);
const std::uint8_t* scanAvx2(const Search& search, std::size_t& from);

}  // namespace mirrel::pattern

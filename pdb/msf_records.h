// The MSF 7.00 container's own records, as they lie in the file.
#pragma once

#include <array>
#include <cstdint>

#include "format/bytes.h"

namespace mirrel::msf {

inline constexpr char kMagic[32] =
    "Microsoft C/C++ MSF 7.00\r\n\x1a"
    "DS\0\0";

// Block 0 of the file.
struct SuperBlock {
    std::array<char, 32> magic;
    format::le32 blockSize;
    format::le32 freeBlockMap;  // which of blocks 1 and 2 holds the free block map
    format::le32 blockCount;
    format::le32 directoryBytes;
    format::le32 reserved;
    format::le32 directoryMapBlock;  // the block listing the stream directory's blocks
};
static_assert(sizeof(SuperBlock) == 56);

}  // namespace mirrel::msf

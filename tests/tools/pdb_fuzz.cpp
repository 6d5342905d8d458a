// Any bytes as a game's program database, through the tool's own reader.
#include <cstddef>
#include <cstdint>

#include "pdb_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pdb_fuzz::checkLookup(data, size);
    return 0;
}

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "host/engine_layout.h"

namespace mirrel {

// Set once by locateEngineTables; null until then, and when not found.
extern host::EngineNameTable* nameTable;
extern host::EngineObjectTable* objectTable;

// A run of mapped bytes: the game's image, or any buffer laid out like one.
struct ImageRange {
    const std::uint8_t* base = nullptr;
    std::size_t size = 0;
};

// The two code sequences that refer to the tables. Both begin with a 7-byte RIP-relative
// instruction whose displacement sits at bytes 3 to 6.
inline constexpr std::string_view kNameTableMask = "xxx???xxxxxxx";
inline constexpr std::uint8_t kNameTableBytes[] = {0x48, 0x8B, 0x05, 0x00, 0x00, 0x00, 0x03,
                                                   0x48, 0x85, 0xC0, 0x0F, 0x85, 0xB0};
inline constexpr std::string_view kObjectTableMask = "xxx???xx???xx???xx???x";
inline constexpr std::uint8_t kObjectTableBytes[] = {0x48, 0x8D, 0x0D, 0x00, 0x00, 0x00, 0x04, 0xE8,
                                                     0x00, 0x00, 0x00, 0x00, 0xE8, 0x00, 0x00, 0x00,
                                                     0x00, 0xE8, 0x00, 0x00, 0x00, 0x01};
inline constexpr std::size_t kDisplacementOffset = 3;
inline constexpr std::size_t kInstructionLength = 7;

// How many bytes from each instruction's target must lie in the image: the name table
// variable, and the object table structure, whose later reads must be safe.
inline constexpr std::size_t kNameVariableExtent = sizeof(void*);
inline constexpr std::size_t kObjectTableExtent = host::layout::kObjectCount + sizeof(std::int32_t);

// The process's main executable image, or nothing when the platform cannot say.
std::optional<ImageRange> mainImage();

// First address in `image` where `bytes` matches under `mask` ('x' = must equal, anything
// else = any byte), or null. `bytes` has mask.size() bytes.
const std::uint8_t* findPatternIn(ImageRange image, std::string_view mask,
                                  const std::uint8_t* bytes);

// Where the 7-byte instruction at `match` (inside `image`) refers to, as an offset from
// image.base that may fall outside the image: counted from the instruction's end, as the
// processor does.
std::int64_t instructionTargetOffset(ImageRange image, const std::uint8_t* match);

// The address the instruction at `match` refers to, if `extent` bytes from there lie in
// the image; else null.
const std::uint8_t* instructionTarget(ImageRange image, const std::uint8_t* match,
                                      std::size_t extent);

// The same search over the process's main image.
const std::uint8_t* findPattern(std::string_view mask, const std::uint8_t* bytes);

struct EngineTables {
    host::EngineNameTable* nameTable = nullptr;
    host::EngineObjectTable* objectTable = nullptr;
};

// Both tables as the code in `image` refers to them, or nothing when either pattern is
// missing, refers outside the image, or the name table variable is still null.
std::optional<EngineTables> findEngineTables(ImageRange image);

// Finds both tables in the game image; on failure logs once that the size feature is
// inactive and leaves both null.
void locateEngineTables();

// True when both tables were found; nothing touches engine memory otherwise.
bool engineTablesLocated();

}  // namespace mirrel

#include "engine/pattern_scan.h"

#include <cstdint>

#include "host/engine_layout.h"
#include "host/win32.h"
#include "mod/log_line.h"

namespace mirrel {

host::EngineNameTable* nameTable = nullptr;
host::EngineObjectTable* objectTable = nullptr;

namespace {

// The table structure must lie wholly inside the image for its later reads to be safe.
constexpr std::size_t kObjectTableExtent = host::layout::kObjectCount + sizeof(std::int32_t);

// Address the 7-byte instruction at `match` refers to, if `extent` bytes from there lie in
// the image. Counted from the instruction's end, as the processor does.
const std::uint8_t* instructionTarget(ImageRange image, const std::uint8_t* match,
                                      std::size_t extent) {
    const auto displacement = host::readField<std::int32_t>(match, kDisplacementOffset);
    const auto begin = reinterpret_cast<std::uintptr_t>(image.base);
    const auto end = begin + image.size;
    const std::uintptr_t target =
        reinterpret_cast<std::uintptr_t>(match) + kInstructionLength +
        static_cast<std::uintptr_t>(static_cast<std::intptr_t>(displacement));
    if (target < begin || target > end || end - target < extent) return nullptr;
    return image.base + (target - begin);
}

}  // namespace

std::optional<ImageRange> mainImage() {
    HMODULE module = GetModuleHandleW(nullptr);
    if (module == nullptr) return std::nullopt;
    MODULEINFO info{};
    if (!K32GetModuleInformation(GetCurrentProcess(), module, &info, sizeof(info))) {
        return std::nullopt;
    }
    return ImageRange{reinterpret_cast<const std::uint8_t*>(module), info.SizeOfImage};
}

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

const std::uint8_t* findPattern(std::string_view mask, const std::uint8_t* bytes) {
    const auto image = mainImage();
    return image ? findPatternIn(*image, mask, bytes) : nullptr;
}

std::optional<EngineTables> findEngineTables(ImageRange image) {
    const std::uint8_t* nameMatch = findPatternIn(image, kNameTableMask, kNameTableBytes);
    if (nameMatch == nullptr) return std::nullopt;
    const std::uint8_t* nameVariable = instructionTarget(image, nameMatch, sizeof(void*));
    if (nameVariable == nullptr) return std::nullopt;

    const std::uint8_t* objectMatch = findPatternIn(image, kObjectTableMask, kObjectTableBytes);
    if (objectMatch == nullptr) return std::nullopt;
    const std::uint8_t* objectStructure = instructionTarget(image, objectMatch, kObjectTableExtent);
    if (objectStructure == nullptr) return std::nullopt;

    EngineTables tables;
    tables.nameTable = host::readField<host::EngineNameTable*>(nameVariable, 0);
    tables.objectTable =
        reinterpret_cast<host::EngineObjectTable*>(const_cast<std::uint8_t*>(objectStructure));
    // A name table the engine has not made yet is as good as none.
    if (tables.nameTable == nullptr) return std::nullopt;
    return tables;
}

void locateEngineTables() {
    nameTable = nullptr;
    objectTable = nullptr;
    const auto image = mainImage();
    const auto tables = image ? findEngineTables(*image) : std::nullopt;
    if (!tables) {
        logLine("Engine tables not found in the game image: the size feature is inactive");
        return;
    }
    nameTable = tables->nameTable;
    objectTable = tables->objectTable;
}

bool engineTablesLocated() {
    return nameTable != nullptr && objectTable != nullptr;
}

}  // namespace mirrel

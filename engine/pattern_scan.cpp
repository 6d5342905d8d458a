/*
 * Finds the engine's name and object tables by searching the main image for two code sequences and
 * following the address that each one's first instruction refers to. The results go into two
 * shared pointers, which are set together or left null, so locateEngineTables must run before
 * lookups can find anything.
 */
#include "engine/pattern_scan.h"

#include <cstdint>

#include "host/engine_layout.h"
#include "host/main_image.h"
#include "log/log_line.h"

namespace mirrel {

host::EngineNameTable* nameTable = nullptr;
host::EngineObjectTable* objectTable = nullptr;

std::optional<ImageRange> mainImage() {
    const auto image = host::mainImage();
    if (!image) return std::nullopt;
    return ImageRange{image->base, image->size};
}

const std::uint8_t* findPattern(std::string_view mask, const std::uint8_t* bytes) {
    const auto image = mainImage();
    return image ? findPatternIn(*image, mask, bytes) : nullptr;
}

std::optional<EngineTables> findEngineTables(ImageRange image) {
    // The mask fixes the top displacement byte at 3, so a match refers 48 to 64 MiB past the
    // instruction's end. Only the first match is tried.
    const std::uint8_t* nameMatch = findPatternIn(image, kNameTableMask, kNameTableBytes);
    if (nameMatch == nullptr) return std::nullopt;
    const std::uint8_t* nameVariable = instructionTarget(image, nameMatch, kNameVariableExtent);
    if (nameVariable == nullptr) return std::nullopt;

    const std::uint8_t* objectMatch = findPatternIn(image, kObjectTableMask, kObjectTableBytes);
    if (objectMatch == nullptr) return std::nullopt;
    const std::uint8_t* objectStructure = instructionTarget(image, objectMatch, kObjectTableExtent);
    if (objectStructure == nullptr) return std::nullopt;

    EngineTables tables;
    // The name instruction loads from a pointer variable, which takes one more read; the object
    // instruction forms the address of the structure itself.
    tables.nameTable = host::readField<host::EngineNameTable*>(nameVariable, 0);
    tables.objectTable =
        reinterpret_cast<host::EngineObjectTable*>(const_cast<std::uint8_t*>(objectStructure));
    // A name table the engine has not made yet is as good as none.
    if (tables.nameTable == nullptr) return std::nullopt;
    return tables;
}

void locateEngineTables() {
    // Cleared first, so a repeated call that fails leaves no pointers from an earlier one.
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

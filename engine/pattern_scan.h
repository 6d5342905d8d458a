#pragma once

#include <cstdint>
#include <string_view>

#include "host/engine_layout.h"

namespace mirrel {

// Set once by locateEngineTables; null until then, and when not found.
extern host::EngineNameTable* nameTable;
extern host::EngineObjectTable* objectTable;

// First address in the process's main image where `bytes` matches under `mask`
// ('x' = must equal, anything else = any byte), or null. `bytes` has mask.size() bytes.
const std::uint8_t* findPattern(std::string_view mask, const std::uint8_t* bytes);

// Finds both tables in the game image; on failure logs once that the size feature is
// inactive and leaves both null.
void locateEngineTables();

// True when both tables were found; nothing touches engine memory otherwise.
bool engineTablesLocated();

}  // namespace mirrel

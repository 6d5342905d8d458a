// The plain object lookup: build every live object's full name and compare. Tests hold the
// module's lookup to it; the benchmarks measure against it.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/object_names.h"
#include "engine/pattern_scan.h"
#include "host/engine_layout.h"

namespace mirrel::reference {

inline host::EngineObject* findEngineObject(std::string_view fullName) {
    namespace layout = host::layout;
    if (!engineTablesLocated()) return nullptr;
    for (std::int32_t index = 0;
         index < host::readField<std::int32_t>(objectTable, layout::kObjectCount); ++index) {
        const auto* chunks = host::readField<const void*>(objectTable, layout::kObjectChunks);
        const auto* chunk = host::readField<const void*>(
            chunks, static_cast<std::size_t>(index / layout::kObjectsPerChunk) * sizeof(void*));
        auto* object = host::readField<host::EngineObject*>(
            chunk,
            static_cast<std::size_t>(index % layout::kObjectsPerChunk) * layout::kObjectEntrySize);
        if (object != nullptr && objectFullName(object) == fullName) return object;
    }
    return nullptr;
}

}  // namespace mirrel::reference

#pragma once

#include <string>
#include <string_view>

#include "host/engine_layout.h"

namespace mirrel {

// Short name of `object` (not null). An object whose name cannot be read (a negative index,
// an index past the chunks the name table holds, a null entry) has the empty short name.
std::string objectName(const host::EngineObject* object);
// "Class Outermost.Inner.Own", or the empty text when the object has no class or a name on
// the way cannot be read; such an object therefore never matches a non-empty name.
std::string objectFullName(const host::EngineObject* object);
// First object in table order whose full name equals `fullName` exactly, or null. Null
// without reading anything when the tables were not located.
host::EngineObject* findEngineObject(std::string_view fullName);

}  // namespace mirrel

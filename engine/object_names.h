#pragma once

#include <string>
#include <string_view>

#include "host/engine_layout.h"

namespace mirrel {

std::string objectName(const host::EngineObject* object);
std::string objectFullName(const host::EngineObject* object);
// First object in table order whose full name equals `fullName` exactly, or null.
host::EngineObject* findEngineObject(std::string_view fullName);

}  // namespace mirrel

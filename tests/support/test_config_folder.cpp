#include <string>

#include "host/win32.h"

namespace mirrel {
// The module's start-up unit defines this in the shipped library; tests link without it.
const std::string configFolder = std::string("config") + host::kPathSeparator;
}  // namespace mirrel

#include <string>

#include "host/folder.h"

namespace mirrel {
// The module's start-up unit defines this in the shipped library; tests link without it.
// Declared extern first: a namespace-scope const is otherwise local to this unit.
extern const std::string configFolder;
const std::string configFolder = std::string("config") + host::kPathSeparator;
}  // namespace mirrel

#pragma once

#include <nlohmann/json.hpp>

// The start-up unit defines configFolder beside this step; the declaration gives it the
// external linkage the store needs.
#include "config/config_store.h"

namespace mirrel {

// The configuration step of the library's start-up: loads, reconciles and rewrites the
// module's configuration file and returns the document. No file content, however
// damaged, makes it throw.
nlohmann::json runConfigurationStep();

}  // namespace mirrel

#pragma once

#include <nlohmann/json.hpp>

namespace mirrel {

// The configuration step of the library's start-up: loads, reconciles and rewrites the
// module's configuration file and returns the document. Never throws.
nlohmann::json runConfigurationStep();

}  // namespace mirrel

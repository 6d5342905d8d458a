#pragma once

#include <nlohmann/json.hpp>

namespace mirrel {

// Brings `loaded` into the shape of `defaults` (an object). Throws the JSON library's
// type_error (305, 307) where a key cannot be added or removed.
nlohmann::json reconcileConfig(nlohmann::json loaded, const nlohmann::json& defaults);

}  // namespace mirrel

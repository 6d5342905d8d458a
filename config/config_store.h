#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace mirrel {

// Folder prefix of configuration files; defined by the module's start-up unit.
extern const std::string configFolder;

bool configExists(const std::string& name, bool inConfigFolder);
nlohmann::json loadConfig(const std::string& name, const nlohmann::json& defaults,
                          bool inConfigFolder);
void saveConfig(const std::string& name, const nlohmann::json& document, bool inConfigFolder);

}  // namespace mirrel

#include "config/config_step.h"

#include <string>

#include "config/config_store.h"
#include "mod/log_line.h"

namespace mirrel {

nlohmann::json runConfigurationStep() {
    const std::string name = kModName;
    const nlohmann::json defaultConfig = {
        {"Mirrel percentage", 0.75},
        {"Gorvan percentage", 1.25},
    };
    try {
        return loadConfig(name, defaultConfig, true);
    } catch (const nlohmann::json::type_error&) {
        // The file's top-level value is an array, a string, a number or a boolean. This runs
        // while the library loads, where an escaping exception would end the game, so such
        // a file is treated like any other unusable content.
        saveConfig(name, defaultConfig, true);
        return defaultConfig;
    }
}

}  // namespace mirrel

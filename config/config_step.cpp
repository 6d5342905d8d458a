#include "config/config_step.h"

#include <string>

#include "config/config_store.h"
#include "log/log_line.h"

namespace mirrel {

nlohmann::json runConfigurationStep() {
    const std::string name = kModName;
    const nlohmann::json defaultConfig = {
        {"Mirrel percentage", 0.75},
        {"Gorvan percentage", 1.25},
    };
    // This runs while the library loads, where an escaping exception would end the game,
    // so a top-level array, string, number or boolean is unusable content like any other.
    return loadConfig(name, defaultConfig, true, NonObjectFile::Replace);
}

}  // namespace mirrel

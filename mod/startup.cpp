// The module-wide objects built when the library loads. They live in this one unit so that
// the language fixes their order: the folder prefix, the configuration, the descriptor, and
// last, so that the unload destroys it first, the removal of the sprint replacements.
#include <new>
#include <nlohmann/json.hpp>
#include <string>

#include "config/config_step.h"
#include "host/compiler.h"
#include "host/folder.h"
#include "host/sml.h"
#include "mod/mirreling.h"
#include "size/sprint_intercept.h"

namespace mirrel {

const std::string configFolder = std::string("config") + host::kPathSeparator;

nlohmann::json configDocument = runConfigurationStep();

const SML::Mod::Mod::Info modInfo = makeModInfo();

const SprintReplacementRemoval sprintReplacementRemoval;

}  // namespace mirrel

extern "C" MIRREL_EXPORT SML::Mod::Mod* ModCreate() {
    return new mirrel::Mirreling(mirrel::modInfo);
}

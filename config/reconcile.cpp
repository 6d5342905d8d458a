#include "config/reconcile.h"

#include <string>

namespace mirrel {

namespace {

// A number default accepts any number of a compatible kind, so that a user who writes 1
// for 1.0 (or -3 for an integer default) keeps the value exactly as written.
bool numberKindFits(const nlohmann::json& defaultValue, const nlohmann::json& userValue) {
    if (defaultValue.is_number_integer()) return userValue.is_number_integer();
    if (defaultValue.is_number_float()) return userValue.is_number();
    return false;
}

bool startsWithDollar(const std::string& key) {
    return !key.empty() && key.front() == '$';
}

}  // namespace

nlohmann::json reconcileConfig(nlohmann::json loaded, const nlohmann::json& defaults) {
    for (const auto& entry : defaults.items()) {
        const std::string key = entry.key();
        const nlohmann::json defaultValue = entry.value();

        if (loaded.is_object() && loaded.contains(key)) {
            nlohmann::json& userValue = loaded[key];
            // "$" keys hold values whose kind the user chooses freely.
            if (!startsWithDollar(key)) {
                if (numberKindFits(defaultValue, userValue)) continue;
                if (userValue.type() != defaultValue.type()) {
                    userValue = defaultValue;
                    continue;
                }
            }
            if (defaultValue.is_object()) userValue = reconcileConfig(userValue, defaultValue);
            continue;
        }
        // The library turns null into an object here and refuses (305) any other non-object.
        loaded[key] = defaultValue;
    }

    // Enumerate a snapshot so that erasing from `loaded` cannot disturb the iteration.
    const nlohmann::json snapshot = loaded;
    for (const auto& entry : snapshot.items()) {
        if (!defaults.contains(entry.key())) loaded.erase(entry.key());
    }
    return loaded;
}

}  // namespace mirrel

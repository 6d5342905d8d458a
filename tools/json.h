// The tools' JSON: an optional is its value, or null when it has none, wherever it is written.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>

namespace nlohmann {

template <typename T>
struct adl_serializer<std::optional<T>> {
    static void to_json(json& out, const std::optional<T>& value) {
        if (value) {
            out = *value;
        } else {
            out = nullptr;
        }
    }
};

}  // namespace nlohmann

namespace mirrel::json {

// A text that is empty when there is nothing to say: null then.
inline std::optional<std::string> unlessEmpty(const std::string& text) {
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

}  // namespace mirrel::json

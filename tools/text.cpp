#include "tools/text.h"

#include <algorithm>
#include <cstdio>

namespace mirrel::text {

std::string hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

std::string shown(std::string_view name) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    const std::size_t kept = std::min(name.size(), kShownLength);
    for (std::size_t i = 0; i < kept; ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c > 0x7E || c == '\\') {
            out += "\\x";
            out += kDigits[c >> 4];
            out += kDigits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    if (kept < name.size()) out += "... (" + std::to_string(name.size()) + " bytes)";
    return out;
}

}  // namespace mirrel::text

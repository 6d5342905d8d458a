#pragma once

#include <string>

namespace mirrel::testing {

// Console text with LF line ends: Windows' text-mode standard output writes CRLF.
inline std::string withLfLineEnds(std::string text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        result.push_back(text[i]);
    }
    return result;
}

}  // namespace mirrel::testing

// Text as Windows' text mode writes and reads it: LF on the way in becomes CRLF on disk and
// on the console.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mirrel::test {

// What the platform's text mode writes for `text`.
inline std::string platformText(std::string_view text) {
#if defined(_WIN32)
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        if (c == '\n') result += '\r';
        result += c;
    }
    return result;
#else
    return std::string(text);
#endif
}

// Console or file text with LF line ends, whichever platform wrote it.
inline std::string withLfLineEnds(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        result.push_back(text[i]);
    }
    return result;
}

}  // namespace mirrel::test

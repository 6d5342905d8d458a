#include "testbed/game/script.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "testbed/game/commands.h"

namespace testbed::game {

namespace {

constexpr std::int64_t kMaxTickCount = 10'000'000;

std::string trim(const std::string& text) {
    const char* space = " \t\r\n";
    auto first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    auto last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

// At most about 80 characters of a script's text go into a message, control bytes escaped,
// so that a NUL or a 100 MB line cannot garble or flood the terminal.
std::string quoted(const std::string& text) {
    constexpr std::size_t kShown = 80;
    std::string out = "'";
    for (std::size_t i = 0; i < text.size() && i < kShown; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            static const char* const kHex = "0123456789ABCDEF";
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    if (text.size() > kShown) out += "...";
    return out + "'";
}

bool allOf(const std::string& text, std::size_t from, bool (*accepted)(int)) {
    if (from >= text.size()) return false;
    for (std::size_t i = from; i < text.size(); ++i) {
        if (!accepted(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> result;
    for (std::string word; in >> word;) result.push_back(word);
    return result;
}

// A letter or digit names its key; 0xNN gives a virtual-key code directly.
bool parseKey(const std::string& word, int& virtualKey, std::string& name) {
    if (word.size() == 1) {
        char c = word[0];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            virtualKey = c;
            name = std::string(1, c);
            return true;
        }
        return false;
    }
    // Hex digits only: strtol would also take a sign or a second "0x".
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X') &&
        allOf(word, 2, [](int c) { return std::isxdigit(c) != 0; })) {
        char* end = nullptr;
        errno = 0;
        long value = std::strtol(word.c_str() + 2, &end, 16);
        if (errno != 0 || *end != '\0' || value < 1 || value > 0xFE) return false;
        virtualKey = static_cast<int>(value);
        name = word;
        return true;
    }
    return false;
}

bool parseOnOff(const std::string& word, bool& on) {
    if (word == "on") return on = true, true;
    if (word == "off") return on = false, true;
    return false;
}

// Seconds are read as a 32-bit float, so "0.016666668" is exactly the float nearest 1/60.
// Every float an engine's clock can hand over is accepted: negative frames, exponents and
// denormals, and "inf", "-inf", "nan" and "-nan" for a broken clock. Decimal text only:
// strtof would also take hex floats, "infinity" and a leading '+'.
bool isDecimal(const std::string& word) {
    std::size_t at = word[0] == '-' ? 1 : 0;
    const auto digitsFrom = [&word](std::size_t from) {
        std::size_t to = from;
        while (to < word.size() && std::isdigit(static_cast<unsigned char>(word[to]))) ++to;
        return to;
    };
    const std::size_t whole = digitsFrom(at);
    std::size_t digits = whole - at;
    at = whole;
    if (at < word.size() && word[at] == '.') {
        const std::size_t fraction = digitsFrom(at + 1);
        digits += fraction - (at + 1);
        at = fraction;
    }
    if (digits == 0) return false;
    if (at < word.size() && (word[at] == 'e' || word[at] == 'E')) {
        ++at;
        if (at < word.size() && (word[at] == '-' || word[at] == '+')) ++at;
        const std::size_t exponent = digitsFrom(at);
        if (exponent == at) return false;
        at = exponent;
    }
    return at == word.size();
}

bool parseSeconds(const std::string& word, float& seconds) {
    if (word == "inf" || word == "-inf") {
        seconds = word[0] == '-' ? -std::numeric_limits<float>::infinity()
                                 : std::numeric_limits<float>::infinity();
        return true;
    }
    if (word == "nan" || word == "-nan") {
        seconds = std::numeric_limits<float>::quiet_NaN();
        if (word[0] == '-') seconds = -seconds;
        return true;
    }
    if (!isDecimal(word)) return false;
    errno = 0;
    const float value = std::strtof(word.c_str(), nullptr);
    // Too small for a float rounds to a denormal or zero, as the engine's own arithmetic
    // would; too large is refused rather than read as inf, which has its own word.
    if (errno == ERANGE && std::isinf(value)) return false;
    seconds = value;
    return true;
}

bool parseCount(const std::string& word, std::int64_t& count) {
    if (!allOf(word, 0, [](int c) { return std::isdigit(c) != 0; })) return false;  // no sign
    char* end = nullptr;
    errno = 0;
    long long value = std::strtoll(word.c_str(), &end, 10);
    if (end == word.c_str() || *end != '\0' || errno != 0 || value < 1 || value > kMaxTickCount) {
        return false;
    }
    count = value;
    return true;
}

// Ticks stay apart: each tick command is summarised on its own.
void append(std::vector<Command>& commands, const Command& command) {
    if (!commands.empty() && command.kind != CommandKind::Tick) {
        Command& previous = commands.back();
        if (previous.kind == command.kind && previous.virtualKey == command.virtualKey &&
            previous.keyName == command.keyName && previous.on == command.on &&
            previous.text == command.text) {
            ++previous.repeat;
            return;
        }
    }
    commands.push_back(command);
}

}  // namespace

ParseResult parseScript(std::istream& in) {
    ParseResult result;
    bool unloaded = false;
    int lineNumber = 0;
    auto fail = [&](const std::string& message) {
        result.commands.clear();
        result.error = "line " + std::to_string(lineNumber) + ": " + message;
        return result;
    };

    std::string raw;
    for (;;) {
        try {
            if (!std::getline(in, raw)) break;
        } catch (const std::exception&) {
            // A line too long to hold, say: the script cannot be played as written.
            ++lineNumber;
            return fail("cannot be read (out of memory?)");
        }
        ++lineNumber;
        // An editor's byte-order mark is not part of the first command.
        if (lineNumber == 1 && raw.starts_with("\xEF\xBB\xBF")) raw.erase(0, 3);
        std::string line = trim(raw.substr(0, raw.find('#')));
        if (line.empty()) continue;
        std::vector<std::string> w = words(line);
        const std::string& name = w[0];
        const std::size_t argc = w.size() - 1;
        Command command;
        command.line = lineNumber;

        const CommandInfo* info = findCommand(name);
        if (info != nullptr && info->argument == Argument::Text) {
            command.kind = info->kind;
            command.text = trim(line.substr(name.size()));
            append(result.commands, command);
            continue;
        }
        // The game's own sprint functions are back after the unload; nothing else is left
        // until the library is loaded again.
        if (unloaded && (info == nullptr || !info->afterUnload)) {
            return fail(quoted(name) + " after unload: the mod is gone");
        }
        if (!unloaded && info != nullptr && info->kind == CommandKind::Load) {
            return fail("'load' before unload: the mod is loaded");
        }
        if (info == nullptr) return fail("unknown command " + quoted(name));
        command.kind = info->kind;

        switch (info->argument) {
            case Argument::None:
                if (argc != 0) return fail("'" + name + "' takes no argument");
                break;
            case Argument::Key:
                if (argc != 1 || !parseKey(w[1], command.virtualKey, command.keyName)) {
                    return fail("'" + name + "' needs one key: a letter, a digit or 0xNN");
                }
                break;
            case Argument::OnOff:
                if (argc != 1 || !parseOnOff(w[1], command.on)) {
                    return fail("'" + name + "' needs on or off");
                }
                break;
            case Argument::Seconds:
                if (argc < 1 || argc > 2 || !parseSeconds(w[1], command.seconds) ||
                    (argc == 2 && !parseCount(w[2], command.count))) {
                    return fail("'" + name +
                                "' needs SECONDS (a decimal number, inf, -inf, nan or -nan) and "
                                "optionally COUNT (1 to " +
                                std::to_string(kMaxTickCount) + ")");
                }
                break;
            case Argument::Text:
                break;
        }
        if (command.kind == CommandKind::Unload) unloaded = true;
        if (command.kind == CommandKind::Load) unloaded = false;
        append(result.commands, command);
    }
    // Not the end of the script, but a failing read: what came so far is not all of it.
    if (in.bad()) {
        ++lineNumber;
        return fail("the script cannot be read to its end");
    }
    return result;
}

}  // namespace testbed::game

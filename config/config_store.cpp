#include "config/config_store.h"

#include <cstddef>
#include <fstream>
#include <string>

#include "config/reconcile.h"
#include "host/win32.h"

namespace mirrel {

namespace {

// Copying, comparing and serialising a JSON value recurse once per nesting level, so a
// file nested tens of thousands of levels deep would overflow the stack of whatever thread
// loads the library. No sensible configuration comes near this bound (the module's own is
// one level), and 64 levels stay far below any thread's stack even in unoptimised builds.
constexpr std::size_t kMaxNestingDepth = 64;

// Measures the nesting of the text the way the parser will see it: brackets count only
// outside strings. For a valid JSON text this is its exact depth; for an invalid one the
// parser fails somewhere, and up to that point it agrees with this scan, so it can never
// build anything deeper than the scan saw.
bool nestingWithinBound(const std::string& text) {
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                inString = true;
                break;
            case '[':
            case '{':
                if (++depth > kMaxNestingDepth) return false;
                break;
            case ']':
            case '}':
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return true;
}

std::string configPath(const std::string& name, bool inConfigFolder) {
    return (inConfigFolder ? configFolder : std::string()) + name + ".cfg";
}

}  // namespace

// The standard streams open files through the C runtime's fopen, which on Windows shares
// the file for reading and writing with everyone else.

bool configExists(const std::string& name, bool inConfigFolder) {
    std::ifstream file(configPath(name, inConfigFolder));
    const bool opened = file.good();
    file.close();
    return opened;
}

nlohmann::json loadConfig(const std::string& name, const nlohmann::json& defaults,
                          bool inConfigFolder) {
    if (!configExists(name, inConfigFolder)) {
        saveConfig(name, defaults, inConfigFolder);
        return defaults;
    }

    nlohmann::json document;
    std::string text;
    std::ifstream file(configPath(name, inConfigFolder));
    try {
        // Line ends are dropped, not turned into spaces: the file is read as one line.
        std::string line;
        while (std::getline(file, line)) text += line;
        // Too deep a text is unusable content, just like text that does not parse.
        if (nestingWithinBound(text)) document = nlohmann::json::parse(text);
    } catch (...) {
        // Unreadable or unparsable content leaves the document null; the defaults take over.
    }
    file.close();

    // Not guarded: a top-level value that cannot take the defaults' keys is the caller's.
    document = reconcileConfig(document, defaults);
    saveConfig(name, document, inConfigFolder);
    return document;
}

void saveConfig(const std::string& name, const nlohmann::json& document, bool inConfigFolder) {
    if (inConfigFolder) _mkdir(configFolder.c_str());

    // Serialise before opening: opening truncates, and a failed serialisation must not
    // leave an empty file behind.
    std::string text;
    try {
        text = document.dump(4, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (...) {
        return;
    }

    std::ofstream file(configPath(name, inConfigFolder));
    if (file.is_open()) {
        try {
            file << text;
        } catch (...) {
            // A failed write shows only in the stream's state; nothing more can be done.
        }
    }
    file.close();
}

}  // namespace mirrel

#include "config/config_store.h"

#include <cstddef>
#include <string>
#include <string_view>

#include "config/reconcile.h"
#include "host/files.h"
#include "host/folder.h"

namespace mirrel {

namespace {

// Measures the nesting of the text the way the parser will see it: brackets count only
// outside strings. For a valid JSON text this is its exact depth; for an invalid one the
// parser fails somewhere, and up to that point it agrees with this scan, so it never builds
// anything deeper than the scan saw.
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
                if (++depth > kMaxConfigNesting) return false;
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

// LF and CR LF, nothing else; a CR on its own is not a line end anywhere.
bool onlyLineEnds(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n') continue;
        if (bytes[i] != '\r' || i + 1 == bytes.size() || bytes[i + 1] != '\n') return false;
        ++i;
    }
    return true;
}

// The file is read as lines whose line ends are dropped, not turned into spaces: the
// whole file is parsed as one line. Null when the text is not one usable JSON text.
nlohmann::json parseContent(std::string_view bytes) {
    // Windows' text mode ends the file at a Ctrl-Z (`copy /a` and some editors append one):
    // what follows would never be read, so it is damage like any bytes after the text, on
    // every platform alike. One that only line ends follow loses nothing.
    const std::size_t ctrlZ = bytes.find('\x1A');
    if (ctrlZ != std::string_view::npos) {
        if (bytes.find_first_not_of("\r\n", ctrlZ + 1) != std::string_view::npos) return nullptr;
        bytes = bytes.substr(0, ctrlZ);
    }
    // The parser takes a NUL for the end of its input: what follows was never read either.
    // Line ends alone after it lose nothing; they are judged on the bytes, so a CR LF counts
    // as one on every platform, not only where text mode drops its CR.
    const std::size_t nul = bytes.find('\0');
    if (nul != std::string_view::npos) {
        if (!onlyLineEnds(bytes.substr(nul + 1))) return nullptr;
        bytes = bytes.substr(0, nul);
    }
    std::string text = host::textFromFileBytes(bytes);
    std::erase(text, '\n');
    try {
        if (nestingWithinBound(text)) return nlohmann::json::parse(text);
    } catch (...) {
        // Unparsable content leaves the document null; the defaults take over.
    }
    return nullptr;
}

}  // namespace

std::string configPath(const std::string& name, bool inConfigFolder) {
    return (inConfigFolder ? configFolder : std::string()) + name + ".cfg";
}

std::string configBackupPath(const std::string& name, bool inConfigFolder) {
    return configPath(name, inConfigFolder) + ".bak";
}

bool configExists(const std::string& name, bool inConfigFolder) {
    return host::InputFile(configPath(name, inConfigFolder)).state() == host::FileState::Regular;
}

nlohmann::json loadConfig(const std::string& name, const nlohmann::json& defaults,
                          bool inConfigFolder, NonObjectFile nonObject) {
    nlohmann::json document;
    {
        const std::string path = configPath(name, inConfigFolder);
        // A game killed while it moved a file to the backup left it set aside.
        host::finishInterruptedMoves(path, configBackupPath(name, inConfigFolder));
        host::InputFile file(path);
        switch (file.state()) {
            case host::FileState::Missing:
                saveConfig(name, defaults, inConfigFolder);
                return defaults;
            case host::FileState::Unreadable:
            case host::FileState::NotRegular:
                // Not the module's to replace: whatever is there stays, the defaults serve.
                return defaults;
            case host::FileState::Regular:
                break;
        }

        std::string bytes;
        const host::ReadResult read = file.readAll(kMaxConfigBytes, bytes);
        // A file that fails half-way is not known to be damaged; it stays as it is.
        if (read == host::ReadResult::Failed) return defaults;
        if (read == host::ReadResult::Read) document = parseContent(bytes);

        const bool usable =
            document.is_object() || (!document.is_null() && nonObject == NonObjectFile::Throw);
        if (!usable) {
            document = nullptr;
            // A read-only file, or a link, stays as it is: nothing is lost, so nothing is kept.
            if (!host::mayReplace(path)) return defaults;
            // The user's bytes are kept before the defaults take their place; a file whose
            // backup cannot be made is not replaced either. The backup is the file as it was
            // read, so a second game that has already replaced it cannot spoil it. A file
            // over the limit is moved, not copied, so its size costs neither time nor disk.
            const std::string backup = configBackupPath(name, inConfigFolder);
            const bool nothingToKeep = read == host::ReadResult::Read && bytes.empty();
            const bool kept =
                nothingToKeep ||
                (read == host::ReadResult::TooLarge ? file.moveTo(backup) : file.copyTo(backup));
            if (!kept) return defaults;
        }
    }

    // Not guarded: a top-level value that cannot take the defaults' keys is the caller's.
    document = reconcileConfig(document, defaults);
    saveConfig(name, document, inConfigFolder);
    return document;
}

void saveConfig(const std::string& name, const nlohmann::json& document, bool inConfigFolder) {
    if (inConfigFolder) host::makeFolder(configFolder);

    std::string text;
    try {
        text = document.dump(4, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (...) {
        return;
    }
    // Written aside and renamed over the file: never truncated in place, never left partial.
    host::replaceFile(configPath(name, inConfigFolder), host::fileBytesFromText(text));
}

}  // namespace mirrel

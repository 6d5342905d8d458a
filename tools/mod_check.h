// Will a mod DLL load? Its imports resolved as the Windows loader resolves them: each DLL
// searched in the game's folder first, then in the folders given, each function by name
// (its whole bytes) or ordinal among that DLL's exports.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/pe_image.h"

namespace mirrel::modcheck {

using Version = std::array<std::uint16_t, 4>;

struct FunctionFinding {
    std::string_view name;  // the import's bytes, whole; empty when imported by ordinal
    std::uint16_t ordinal = 0;
    bool byOrdinal = false;
    bool found = false;
    std::optional<std::string> forwarder;
    // For a missing MSVC-mangled name: its undecorated form, and the export of the same
    // qualified name that comes closest, with what differs.
    std::optional<std::string> demangled;
    std::optional<std::string> closest;
    std::optional<std::string> closestDemangled;
    std::vector<std::string> differences;
    std::string notTakenApart;      // why a mangled name has no undecorated form
    bool closestNotSought = false;  // more candidates than one run compares
};

struct LibraryFinding {
    std::string_view name;            // as the mod's import directory spells it
    std::optional<std::string> path;  // where it was found
    std::string folder;               // "game folder" or "search folder N"
    bool apiSet = false;              // an API set the system resolves, not a file
    std::string error;                // the file found is unreadable
    // Other files of the same folder whose names differ from the one taken only in case.
    std::vector<std::string> sameNameOtherCase;
    std::optional<Version> version;  // from its version resource
    std::optional<Version> minimum;  // what the mod needs, for the runtime's DLLs
    bool hasVersionResource = false;
    std::vector<FunctionFinding> functions;

    bool resolved() const;
};

struct Report {
    std::string file;
    std::vector<std::string> folders;  // in search order
    std::vector<LibraryFinding> libraries;
    std::string error;                      // the mod itself is unreadable
    std::vector<std::string> folderErrors;  // folders given that are none: nothing is checked
    // Holds the mod's bytes, which the findings' names view.
    std::shared_ptr<const void> names;

    int exitCode() const;  // 0 all resolve, 1 something missing, 2 a file unreadable
};

// Reads one PE file as the check does (limits, refusals), or says why it cannot.
using ImageReader = std::function<pe::ReadResult(const std::string& path)>;

Report checkMod(const std::string& mod, const std::vector<std::string>& folders,
                const ImageReader& read);

std::string text(const Report& report);
nlohmann::json json(const Report& report);

std::string versionText(const Version& version);

// A name from a file as it is shown: bytes outside printable ASCII, and the backslash, as
// \xHH; past kShownLength bytes cut, with the whole length said.
inline constexpr std::size_t kShownLength = 1023;
std::string shown(std::string_view name);

}  // namespace mirrel::modcheck

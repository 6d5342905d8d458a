// Will a mod DLL load? Its imports resolved as the Windows loader resolves them: each DLL
// searched in the game's folder first, then in the folders given (a name without an
// extension gains ".dll", trailing dots and spaces go), each function by name (the hint,
// then a binary search of the name table, on whole bytes) or by ordinal, and each forwarder
// followed to the code it ends in.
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
#include "tools/text.h"

namespace mirrel::modcheck {

using Version = std::array<std::uint16_t, 4>;

struct FunctionFinding {
    std::string_view name;  // the import's bytes, whole; empty when imported by ordinal
    std::uint16_t ordinal = 0;
    bool byOrdinal = false;
    bool found = false;
    std::optional<std::string> forwarder;  // the first hop's bytes, when the export forwards
    // A forwarded export that does not end in code: where the forwarders led, and why not.
    std::shared_ptr<const std::string> forwardEnd;
    bool refused = false;    // they form a cycle, which the loader follows until its stack is gone
    bool undecided = false;  // they lead where this tool cannot judge: not counted as missing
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
    // Named as an API set and no file of that name in any folder: the system's own map
    // decides, which this tool does not read, so it is neither found nor missing.
    bool apiSet = false;
    std::string error;  // the file found is unreadable
    // Other files of the same folder whose names differ from the one taken only in case.
    std::vector<std::string> sameNameOtherCase;
    std::optional<Version> version;  // from its version resource
    std::optional<Version> minimum;  // what the mod needs, for the runtime's DLLs
    bool hasVersionResource = false;
    std::vector<FunctionFinding> functions;

    bool resolved() const;
    bool tooOld() const;  // older than the mod needs
};

struct Report {
    std::string file;
    std::vector<std::string> folders;  // in search order
    bool firstIsGame = true;           // else the one folder searched, given with --search
    std::vector<LibraryFinding> libraries;
    std::string error;                      // the mod itself is unreadable
    std::vector<std::string> folderErrors;  // folders given that are none: nothing is checked
    // Holds the mod's bytes, which the findings' names view.
    std::shared_ptr<const void> names;

    // 0 all resolve; 1 something missing; 2 a file unreadable, or what the tool cannot judge
    int exitCode() const;
    bool undecided() const;  // an API set or forwarder the tool cannot judge
};

// Reads one PE file as the check does (limits, refusals), or says why it cannot.
using ImageReader = std::function<pe::ReadResult(const std::string& path)>;

// `folders` in search order. The first is the game's folder, unless `gameGiven` is false and
// it is the only one: then it is just the folder searched.
Report checkMod(const std::string& mod, const std::vector<std::string>& folders,
                const ImageReader& read, bool gameGiven = true);

std::string text(const Report& report);
nlohmann::json json(const Report& report);

std::string versionText(const Version& version);

using text::kShownLength;
using text::shown;

}  // namespace mirrel::modcheck

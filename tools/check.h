// What the module would find in a game image: its two patterns and two sprint symbols.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "pdb/pdb.h"
#include "tools/pe_image.h"

namespace mirrel::check {

// More matches than this are counted but not listed.
inline constexpr std::size_t kListedMatches = 8;

struct PatternFinding {
    std::string name;  // "name table", "object table"
    std::size_t matches = 0;
    struct Match {
        std::uint32_t rva = 0;
        std::optional<std::string> section;  // none when in no section; a name may be empty
    };
    std::vector<Match> listed;    // the first kListedMatches matches, lowest first
    std::uint32_t lowestRva = 0;  // the match the module takes, when there is one
    std::int64_t targetRva = 0;   // where its instruction refers to
    bool targetUsable = false;    // inside the image with room for what the module reads
    std::optional<std::string> targetSection;
};

// The module's patch at a function's start, planned on the file's bytes as the
// interception library plans it at set-up.
struct PatchFinding {
    std::uint32_t rva = 0;
    bool accepted = false;
    std::string refusal;  // the planner's reason, when refused
    struct Moved {
        std::uint32_t rva = 0;
        std::string bytes;  // hex
        std::string note;   // "RIP-relative", "call", ...: what relocation does to it
    };
    std::vector<Moved> moved;  // the whole instructions the five-byte jump overwrites
    std::size_t covered = 0;
    std::optional<pe::FunctionRange> function;  // from the unwind table, when it has the RVA
};

struct SymbolFinding {
    std::string name;
    std::optional<pe::Export> exported;
    std::optional<pdb::Symbol> inDatabase;  // found in the program database read
    std::optional<std::string> section;     // of the address the module takes
    std::optional<PatchFinding> patch;      // at the address the module takes

    // Where the module finds the function: its export, else the matching program
    // database's symbol; nothing when neither gives a usable address.
    std::optional<std::uint32_t> moduleRva(bool databaseMatches) const;
};

// The program database the symbol service would read for this executable.
struct DatabaseFinding {
    struct Candidate {
        std::string path;
        std::string how;  // "given", "debug directory", "beside the executable"
        bool exists = false;
    };
    std::vector<Candidate> tried;     // in the symbol service's order
    std::optional<std::string> path;  // the one read
    std::string error;                // it is damaged: exit 2
    std::string guid;
    std::uint32_t age = 0;
    bool matches = false;  // GUID and age are the executable's
    bool scannedPublics = false;
};

struct Report {
    std::string file;
    std::uint32_t sizeOfImage = 0;
    std::uint64_t imageBase = 0;
    std::vector<pe::Section> sections;
    std::vector<PatternFinding> patterns;
    std::vector<SymbolFinding> symbols;
    std::optional<pe::CodeView> codeView;
    std::string debugDamage;  // the rest of the report stands without the program database
    bool isDll = false;       // the file header says DLL: a mod, perhaps, given as the game
    std::optional<DatabaseFinding> database;  // when one was looked for

    bool databaseMatches() const {
        return database && database->matches && database->error.empty();
    }
    bool tablesFound() const;
    // Both found, each exported (not forwarded) or in the matching program database.
    bool sprintFunctionsFound() const;
    bool sprintPatchable() const;  // the planner accepts both
    int exitCode() const;
};

// Where to look for the program database and which one, if any, the user named.
struct DatabaseOptions {
    bool look = false;                 // off: the executable alone, as before
    std::string executablePath;        // its folder is searched
    std::optional<std::string> given;  // --pdb FILE
};

Report checkImage(const pe::Image& image, std::string file, const DatabaseOptions& database = {});

std::string text(const Report& report);
nlohmann::json json(const Report& report);

// The whole run on a file's bytes: the report, or the reason the bytes are no image.
struct Outcome {
    std::optional<Report> report;
    std::string error;
    int exitCode() const { return report ? report->exitCode() : 2; }
};
Outcome checkBytes(const std::uint8_t* data, std::size_t size, std::string file,
                   std::uint64_t mapLimit = pe::kMapLimit);
Outcome checkFile(std::vector<std::uint8_t> bytes, std::string file,
                  std::uint64_t mapLimit = pe::kMapLimit, const DatabaseOptions& database = {});

// The planner's verdict on a function whose first bytes are at `rva` of the image.
PatchFinding planPatch(const pe::Image& image, std::uint32_t rva);

std::string text(const Outcome& outcome);
nlohmann::json json(const Outcome& outcome);

}  // namespace mirrel::check

// What the module would find in a game image: its two patterns and two sprint symbols.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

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

struct SymbolFinding {
    std::string name;
    std::optional<pe::Export> exported;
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

    bool tablesFound() const;
    bool sprintFunctionsFound() const;  // both exported in this file, neither forwarded
    int exitCode() const { return tablesFound() && sprintFunctionsFound() ? 0 : 1; }
};

Report checkImage(const pe::Image& image, std::string file);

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
                  std::uint64_t mapLimit = pe::kMapLimit);

std::string text(const Outcome& outcome);
nlohmann::json json(const Outcome& outcome);

}  // namespace mirrel::check

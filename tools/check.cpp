#include "tools/check.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "engine/pattern_scan.h"
#include "size/sprint_intercept.h"

namespace mirrel::check {

namespace {

std::string hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

std::string signedHex(std::int64_t value) {
    return value < 0 ? "-" + hex(0 - static_cast<std::uint64_t>(value))
                     : hex(static_cast<std::uint64_t>(value));
}

std::optional<std::string> where(const pe::Image& image, std::int64_t rva) {
    if (rva < 0) return std::nullopt;
    if (const pe::Section* section = pe::sectionAt(image, static_cast<std::uint64_t>(rva))) {
        return section->name;
    }
    if (rva < image.sizeOfHeaders) return "(headers)";
    return std::nullopt;
}

std::string shown(const std::string& section) {
    return section.empty() ? "a section with no name" : section;
}

static_assert(kNameTableMask[0] == 'x' && kNameTableBytes[0] != 0 && kObjectTableMask[0] == 'x' &&
                  kObjectTableBytes[0] != 0,
              "the scan looks for matches only where the file has bytes");

// Both patterns begin with a fixed non-zero byte, so every match begins in a run of file
// bytes; only a run and the few bytes after it are ever held, whatever SizeOfImage says.
PatternFinding scan(const pe::Image& image, std::string name, std::string_view mask,
                    const std::uint8_t* bytes, std::size_t extent) {
    PatternFinding finding;
    finding.name = std::move(name);
    bool first = true;
    std::vector<std::uint8_t> window;
    for (const pe::Image::Run& run : image.runs) {
        const std::uint64_t tail = std::min<std::uint64_t>(
            mask.size() - 1, image.sizeOfImage - (std::uint64_t{run.rva} + run.size));
        window.resize(static_cast<std::size_t>(run.size + tail));
        image.copy(run.rva, window.size(), window.data());
        const ImageRange range{window.data(), window.size()};
        // Each search starts one byte past the previous match.
        for (const std::uint8_t* at = findPatternIn(range, mask, bytes);
             at != nullptr && static_cast<std::size_t>(at - range.base) < run.size;) {
            const std::size_t offset = static_cast<std::size_t>(at - range.base);
            const auto rva = static_cast<std::uint32_t>(run.rva + offset);
            if (first) {
                first = false;
                finding.lowestRva = rva;
                finding.targetRva = run.rva + instructionTargetOffset(range, at);
                // The module's own check, on the whole image's extent.
                finding.targetUsable =
                    finding.targetRva >= 0 &&
                    static_cast<std::uint64_t>(finding.targetRva) <= image.sizeOfImage &&
                    image.sizeOfImage - static_cast<std::uint64_t>(finding.targetRva) >= extent;
                finding.targetSection = where(image, finding.targetRva);
            }
            ++finding.matches;
            if (finding.listed.size() < kListedMatches) {
                finding.listed.push_back({rva, where(image, rva)});
            }
            at = findPatternIn({at + 1, range.size - offset - 1}, mask, bytes);
        }
    }
    return finding;
}

std::string forwardedOrRva(const pe::Export& exported) {
    return exported.forwarder ? "forwarded to '" + *exported.forwarder + "'"
                              : "RVA " + hex(exported.rva);
}

}  // namespace

bool Report::tablesFound() const {
    for (const PatternFinding& pattern : patterns) {
        if (pattern.matches == 0 || !pattern.targetUsable) return false;
    }
    return !patterns.empty();
}

bool Report::sprintFunctionsFound() const {
    for (const SymbolFinding& symbol : symbols) {
        if (!symbol.exported || symbol.exported->forwarder) return false;
    }
    return !symbols.empty();
}

Report checkImage(const pe::Image& image, std::string file) {
    Report report;
    report.file = std::move(file);
    report.sizeOfImage = image.sizeOfImage;
    report.debugDamage = image.debugDamage;
    report.imageBase = image.imageBase;
    report.sections = image.sections;
    report.codeView = image.codeView;
    report.patterns.push_back(
        scan(image, "name table", kNameTableMask, kNameTableBytes, kNameVariableExtent));
    report.patterns.push_back(
        scan(image, "object table", kObjectTableMask, kObjectTableBytes, kObjectTableExtent));
    for (const char* symbol : {kSprintPressedSymbol, kSprintReleasedSymbol}) {
        report.symbols.push_back({symbol, pe::findExport(image, symbol)});
    }
    return report;
}

std::string text(const Report& report) {
    std::string out;
    auto line = [&out](const std::string& text) { out += text + "\n"; };
    line("mirrel-check: " + report.file);
    line("image: SizeOfImage " + hex(report.sizeOfImage) + ", image base " + hex(report.imageBase) +
         ", " + std::to_string(report.sections.size()) + " sections");
    for (const PatternFinding& pattern : report.patterns) {
        if (pattern.matches == 0) {
            line(pattern.name + " pattern: NOT FOUND");
            continue;
        }
        std::string target = "target RVA " + signedHex(pattern.targetRva);
        target += pattern.targetUsable
                      ? " inside the image" + (pattern.targetSection
                                                   ? " in " + shown(*pattern.targetSection)
                                                   : std::string(", in no section"))
                      : " OUTSIDE the image (or too near its end)";
        const auto& section = pattern.listed.front().section;
        line(pattern.name + " pattern: found at RVA " + hex(pattern.lowestRva) +
             (section ? " (" + shown(*section) + ")" : "") + ", " +
             std::to_string(pattern.matches) + " match(es); " + target);
        if (pattern.matches > 1) {
            line("  warning: the " + pattern.name + " pattern matches " +
                 std::to_string(pattern.matches) +
                 " times; the module takes the lowest, which may be the wrong one");
            std::string listed = "  matches at";
            for (const PatternFinding::Match& match : pattern.listed) {
                listed += " " + hex(match.rva) +
                          (match.section ? " (" + shown(*match.section) + ")" : "");
            }
            line(listed + (pattern.matches > pattern.listed.size() ? " ..." : ""));
        }
    }
    for (const SymbolFinding& symbol : report.symbols) {
        line(symbol.name + ": " +
             (symbol.exported ? "exported, " + forwardedOrRva(*symbol.exported)
                              : std::string("NOT EXPORTED")));
        if (symbol.exported && symbol.exported->forwarder) {
            line("  warning: forwarded to another file, which this check does not follow");
        }
    }
    if (report.codeView) {
        line("program database: " + report.codeView->pdbPath + ", GUID " + report.codeView->guid +
             ", age " + std::to_string(report.codeView->age));
    } else if (!report.debugDamage.empty()) {
        line("program database: unknown, the debug directory is damaged: " + report.debugDamage);
    } else {
        line("program database: none named (no CodeView record)");
    }
    if (!report.sprintFunctionsFound() && report.codeView) {
        line(
            "  note: the module falls back on the program database's symbols for what the "
            "exports lack; this check does not read it");
    }
    const bool tables = report.tablesFound();
    const bool sprint = report.sprintFunctionsFound();
    const char* verdict =
        tables && sprint ? "OK: the module finds both tables and both sprint functions"
        : tables         ? "INCOMPLETE: the module finds both tables but not both sprint functions"
        : sprint         ? "INCOMPLETE: the module finds both sprint functions but not both tables"
                 : "INCOMPLETE: the module finds neither both tables nor both sprint functions";
    line(std::string("result: ") + verdict);
    return out;
}

nlohmann::json json(const Report& report) {
    nlohmann::json out;
    out["file"] = report.file;
    out["size_of_image"] = report.sizeOfImage;
    out["image_base"] = report.imageBase;
    out["sections"] = nlohmann::json::array();
    for (const pe::Section& section : report.sections) {
        out["sections"].push_back({{"name", section.name},
                                   {"virtual_address", section.virtualAddress},
                                   {"virtual_size", section.virtualSize},
                                   {"raw_offset", section.rawOffset},
                                   {"raw_size", section.rawSize}});
    }
    out["patterns"] = nlohmann::json::array();
    for (const PatternFinding& pattern : report.patterns) {
        nlohmann::json entry = {
            {"name", pattern.name}, {"found", pattern.matches != 0}, {"matches", pattern.matches}};
        if (pattern.matches != 0) {
            entry["rva"] = pattern.lowestRva;
            entry["listed_matches"] = nlohmann::json::array();
            for (const PatternFinding::Match& match : pattern.listed) {
                entry["listed_matches"].push_back(
                    {{"rva", match.rva},
                     {"section",
                      match.section ? nlohmann::json(*match.section) : nlohmann::json(nullptr)}});
            }
            entry["target_rva"] = pattern.targetRva;
            entry["target_in_image"] = pattern.targetUsable;
            entry["target_section"] = pattern.targetSection ? nlohmann::json(*pattern.targetSection)
                                                            : nlohmann::json(nullptr);
        }
        out["patterns"].push_back(entry);
    }
    out["symbols"] = nlohmann::json::array();
    for (const SymbolFinding& symbol : report.symbols) {
        nlohmann::json entry = {{"name", symbol.name}, {"exported", symbol.exported.has_value()}};
        if (symbol.exported) {
            entry["rva"] = symbol.exported->rva;
            entry["forwarded_to"] = symbol.exported->forwarder
                                        ? nlohmann::json(*symbol.exported->forwarder)
                                        : nlohmann::json(nullptr);
        }
        out["symbols"].push_back(entry);
    }
    out["program_database"] = report.codeView ? nlohmann::json{{"path", report.codeView->pdbPath},
                                                               {"guid", report.codeView->guid},
                                                               {"age", report.codeView->age}}
                                              : nlohmann::json(nullptr);
    out["debug_directory_damage"] =
        report.debugDamage.empty() ? nlohmann::json(nullptr) : nlohmann::json(report.debugDamage);
    out["tables_found"] = report.tablesFound();
    out["sprint_functions_found"] = report.sprintFunctionsFound();
    out["module_would_find_all"] = report.exitCode() == 0;
    return out;
}

Outcome checkBytes(const std::uint8_t* data, std::size_t size, std::string file,
                   std::uint64_t mapLimit) {
    return checkFile(std::vector<std::uint8_t>(data, data + size), std::move(file), mapLimit);
}

Outcome checkFile(std::vector<std::uint8_t> bytes, std::string file, std::uint64_t mapLimit) {
    pe::ReadResult read = pe::readImage(std::move(bytes), mapLimit);
    if (!read.image)
        return Outcome{std::nullopt, file + ": not a readable 64-bit PE image: " + read.error};
    return Outcome{checkImage(*read.image, std::move(file)), {}};
}

std::string text(const Outcome& outcome) {
    return outcome.report ? text(*outcome.report) : outcome.error + "\n";
}

nlohmann::json json(const Outcome& outcome) {
    return outcome.report ? json(*outcome.report) : nlohmann::json{{"error", outcome.error}};
}

}  // namespace mirrel::check

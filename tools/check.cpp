#include "tools/check.h"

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

std::string where(const pe::Image& image, std::int64_t rva) {
    if (rva < 0) return {};
    if (const pe::Section* section = pe::sectionAt(image, static_cast<std::uint64_t>(rva))) {
        return section->name;
    }
    return rva < image.sizeOfHeaders ? "(headers)" : "";
}

PatternFinding scan(const pe::Image& image, std::string name, std::string_view mask,
                    const std::uint8_t* bytes, std::size_t extent) {
    const ImageRange range{image.mapped.data(), image.mapped.size()};
    PatternFinding finding;
    finding.name = std::move(name);
    const std::uint8_t* lowest = findPatternIn(range, mask, bytes);
    if (lowest == nullptr) return finding;
    finding.lowestRva = static_cast<std::uint32_t>(lowest - range.base);
    finding.targetRva = instructionTargetOffset(range, lowest);
    finding.targetUsable = instructionTarget(range, lowest, extent) != nullptr;
    finding.targetSection = where(image, finding.targetRva);
    // Every later match, each search starting one byte past the previous match.
    for (const std::uint8_t* at = lowest; at != nullptr;) {
        ++finding.matches;
        if (finding.listed.size() < kListedMatches) {
            const auto rva = static_cast<std::uint32_t>(at - range.base);
            finding.listed.push_back({rva, where(image, rva)});
        }
        const std::size_t next = static_cast<std::size_t>(at - range.base) + 1;
        at = findPatternIn({range.base + next, range.size - next}, mask, bytes);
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
    report.sizeOfImage = static_cast<std::uint32_t>(image.mapped.size());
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
                      ? " inside the image" + (pattern.targetSection.empty()
                                                   ? std::string(", in no section")
                                                   : " in " + pattern.targetSection)
                      : " OUTSIDE the image (or too near its end)";
        const std::string& section = pattern.listed.front().section;
        line(pattern.name + " pattern: found at RVA " + hex(pattern.lowestRva) +
             (section.empty() ? "" : " (" + section + ")") + ", " +
             std::to_string(pattern.matches) + " match(es); " + target);
        if (pattern.matches > 1) {
            line("  warning: the " + pattern.name + " pattern matches " +
                 std::to_string(pattern.matches) +
                 " times; the module takes the lowest, which may be the wrong one");
            std::string listed = "  matches at";
            for (const PatternFinding::Match& match : pattern.listed) {
                listed += " " + hex(match.rva) +
                          (match.section.empty() ? "" : " (" + match.section + ")");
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
                     {"section", match.section.empty() ? nlohmann::json(nullptr)
                                                       : nlohmann::json(match.section)}});
            }
            entry["target_rva"] = pattern.targetRva;
            entry["target_in_image"] = pattern.targetUsable;
            entry["target_section"] = pattern.targetSection.empty()
                                          ? nlohmann::json(nullptr)
                                          : nlohmann::json(pattern.targetSection);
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
    out["tables_found"] = report.tablesFound();
    out["sprint_functions_found"] = report.sprintFunctionsFound();
    out["module_would_find_all"] = report.exitCode() == 0;
    return out;
}

Outcome checkBytes(const std::uint8_t* data, std::size_t size, std::string file,
                   std::uint64_t mapLimit) {
    pe::ReadResult read = pe::readImage(data, size, mapLimit);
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

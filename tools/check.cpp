#include "tools/check.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "engine/pattern_scan.h"
#include "intercept/x86_decoder.h"
#include "size/sprint_intercept.h"
#include "tools/text.h"

namespace mirrel::check {

namespace {

using text::hex;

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

std::string symbolPlace(const pdb::Symbol& symbol) {
    char place[32];
    std::snprintf(place, sizeof(place), "%04x:%08x", symbol.segment, symbol.offset);
    return symbol.from + " " + symbol.recordName + " at " + place +
           (symbol.rva ? ", RVA " + hex(*symbol.rva) : std::string(", in no section"));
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

std::optional<std::uint32_t> SymbolFinding::moduleRva(bool databaseMatches) const {
    if (exported) {
        // The export is what the module takes; a forwarded one leads to another file.
        if (exported->forwarder) return std::nullopt;
        return exported->rva;
    }
    if (databaseMatches && inDatabase && inDatabase->rva) return *inDatabase->rva;
    return std::nullopt;
}

bool Report::sprintFunctionsFound() const {
    for (const SymbolFinding& symbol : symbols) {
        if (!symbol.moduleRva(databaseMatches())) return false;
    }
    return !symbols.empty();
}

bool Report::sprintPatchable() const {
    for (const SymbolFinding& symbol : symbols) {
        if (!symbol.patch || !symbol.patch->accepted) return false;
    }
    return !symbols.empty();
}

int Report::exitCode() const {
    if (database && !database->error.empty()) return 2;
    return tablesFound() && sprintFunctionsFound() && sprintPatchable() ? 0 : 1;
}

namespace {

std::string hexBytes(const std::uint8_t* bytes, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        char pair[4];
        std::snprintf(pair, sizeof(pair), "%s%02x", i == 0 ? "" : " ", bytes[i]);
        out += pair;
    }
    return out;
}

const char* refusalText(intercept::PlanStatus status) {
    switch (status) {
        case intercept::PlanStatus::kOk:
            return "";
        case intercept::PlanStatus::kUndecodable:
            return "an instruction in the first bytes that the planner does not decode";
        case intercept::PlanStatus::kTooShort:
            return "the function ends before the five-byte jump fits";
        case intercept::PlanStatus::kBranchIntoPatch:
            return "a branch among the moved instructions lands inside them";
        case intercept::PlanStatus::kUnrelocatable:
            return "an instruction that only runs in its place (loop, jrcxz or the like)";
    }
    return "an unknown verdict";
}

std::string movedNote(const intercept::Instruction& instruction) {
    switch (instruction.flow) {
        case intercept::Flow::kJump:
            return "jump, re-pointed";
        case intercept::Flow::kConditional:
            return "conditional jump, re-pointed";
        case intercept::Flow::kCall:
            return "call, re-pointed";
        case intercept::Flow::kEnd:
            return instruction.ripDisplacementAt ? "ends the function; RIP-relative, re-pointed"
                                                 : "ends the function";
        case intercept::Flow::kUnrelocatable:
            return "runs only in place";
        case intercept::Flow::kNext:
            break;
    }
    return instruction.ripDisplacementAt ? "RIP-relative, re-pointed" : "";
}

std::string baseName(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void lookUpDatabase(Report& report, const DatabaseOptions& options) {
    DatabaseFinding finding;
    // Each candidate as opened (the recorded bytes) and as shown.
    struct Candidate {
        std::string path, shown, how;
    };
    std::vector<Candidate> candidates;
    if (options.given) {
        candidates.push_back({*options.given, *options.given, "given"});
    } else if (report.codeView && !report.codeView->recordedPdbPath.empty()) {
        // The symbol service's order: the path the linker wrote, then the executable's folder.
        const std::string& recorded = report.codeView->recordedPdbPath;
        candidates.push_back({recorded, report.codeView->pdbPath, "debug directory"});
        const std::filesystem::path folder =
            std::filesystem::path(options.executablePath).parent_path();
        const std::string beside = (folder.empty() ? std::filesystem::path(baseName(recorded))
                                                   : folder / baseName(recorded))
                                       .string();
        if (beside != recorded)
            candidates.push_back({beside, pe::printable(beside), "beside the executable"});
    }
    std::vector<std::string> names;
    for (const SymbolFinding& symbol : report.symbols) names.push_back(symbol.name);
    std::optional<pdb::Result> chosen;
    // A damaged one is passed over, as the symbol service passes over what it cannot read;
    // it is the verdict only when nothing after it can be read.
    std::optional<std::size_t> damaged;
    std::string damage;
    for (const auto& [path, shown, how] : candidates) {
        std::error_code error;
        const bool exists = std::filesystem::is_regular_file(path, error) && !error;
        finding.tried.push_back({shown, how, exists, {}});
        if (!exists) {
            if (options.given) finding.error = shown + ": cannot open the file";
            continue;
        }
        pdb::Result result = pdb::lookup(path, names);
        if (!result.error.empty()) {
            finding.tried.back().passedOver = "damaged: " + result.error;
            if (!damaged) {
                damaged = finding.tried.size() - 1;
                damage = shown + ": not a readable program database: " + result.error;
            }
            continue;
        }
        const bool matches = report.codeView && result.guid == report.codeView->guid &&
                             result.age == report.codeView->age;
        // A database of another build is passed over, as the symbol service does, unless
        // nothing better is found.
        if (!chosen || matches) {
            finding.path = shown;
            finding.matches = matches;
            chosen = std::move(result);
        }
        if (matches) break;
    }
    if (!chosen && damaged) {
        finding.tried[*damaged].passedOver.clear();
        finding.path = finding.tried[*damaged].path;
        finding.error = damage;
    }
    if (chosen && finding.error.empty()) {
        finding.guid = chosen->guid;
        finding.age = chosen->age;
        finding.scannedPublics = chosen->scannedPublics;
        for (std::size_t i = 0; i < report.symbols.size() && i < chosen->symbols.size(); ++i) {
            report.symbols[i].inDatabase = chosen->symbols[i];
        }
    }
    report.database = std::move(finding);
}

}  // namespace

PatchFinding planPatch(const pe::Image& image, std::uint32_t rva) {
    PatchFinding finding;
    finding.rva = rva;
    // As much as the library reads at set-up, and as far as it searches for branches back
    // when the unwind table has no entry.
    constexpr std::size_t kLookAhead = 32;
    constexpr std::size_t kSearchedWithoutRecord = 4096;
    const std::uint64_t left = rva < image.sizeOfImage ? image.sizeOfImage - rva : 0;
    std::vector<std::uint8_t> head(
        static_cast<std::size_t>(std::min<std::uint64_t>(kLookAhead, left)));
    image.copy(rva, head.size(), head.data());
    const intercept::PrologueCopy plan = intercept::planPrologue(head.data(), head.size());
    std::size_t offset = 0;
    for (std::size_t i = 0; i < plan.count && offset + plan.instructions[i].length <= head.size();
         ++i) {
        const intercept::Instruction& instruction = plan.instructions[i];
        finding.moved.push_back({static_cast<std::uint32_t>(rva + offset),
                                 hexBytes(head.data() + offset, instruction.length),
                                 movedNote(instruction)});
        offset += instruction.length;
    }
    finding.covered = plan.covered;
    if (head.empty()) {
        finding.refusal = "the address lies outside the image";
        return finding;
    }
    if (plan.status != intercept::PlanStatus::kOk) {
        finding.refusal = refusalText(plan.status);
        return finding;
    }
    finding.function = pe::functionRangeAt(image, rva);
    const std::optional<std::size_t> extent =
        finding.function ? std::optional<std::size_t>(finding.function->end - rva) : std::nullopt;
    const std::size_t searched = static_cast<std::size_t>(
        std::min<std::uint64_t>(extent ? *extent : kSearchedWithoutRecord, left));
    std::vector<std::uint8_t> body(searched);
    image.copy(rva, body.size(), body.data());
    if (intercept::branchesInto(body.data(), body.size(), extent && searched == *extent,
                                plan.instructions[0].length, plan.covered)) {
        finding.refusal =
            "a branch of the function's body may land inside the bytes the jump overwrites";
        return finding;
    }
    finding.accepted = true;
    return finding;
}

Report checkImage(const pe::Image& image, std::string file, const DatabaseOptions& database) {
    Report report;
    report.file = std::move(file);
    report.sizeOfImage = image.sizeOfImage;
    report.debugDamage = image.debugDamage;
    report.imageBase = image.imageBase;
    report.sections = image.sections;
    report.codeView = image.codeView;
    report.isDll = image.isDll();
    report.patterns.push_back(
        scan(image, "name table", kNameTableMask, kNameTableBytes, kNameVariableExtent));
    report.patterns.push_back(
        scan(image, "object table", kObjectTableMask, kObjectTableBytes, kObjectTableExtent));
    for (const char* symbol : {kSprintPressedSymbol, kSprintReleasedSymbol}) {
        SymbolFinding finding;
        finding.name = symbol;
        finding.exported = pe::findExport(image, symbol);
        report.symbols.push_back(std::move(finding));
    }
    if (database.look) lookUpDatabase(report, database);
    const bool matches = report.databaseMatches();
    for (SymbolFinding& symbol : report.symbols) {
        if (const std::optional<std::uint32_t> rva = symbol.moduleRva(matches)) {
            symbol.section = where(image, *rva);
            symbol.patch = planPatch(image, *rva);
        }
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
    const bool matches = report.databaseMatches();
    for (const SymbolFinding& symbol : report.symbols) {
        std::string found = symbol.exported ? "exported, " + forwardedOrRva(*symbol.exported)
                                            : std::string("NOT EXPORTED");
        if (!symbol.exported && symbol.inDatabase && matches) {
            found += "; found in the program database: " + symbolPlace(*symbol.inDatabase);
        }
        line(symbol.name + ": " + found);
        if (symbol.exported && symbol.exported->forwarder) {
            line("  warning: forwarded to another file, which this check does not follow");
        }
        if (symbol.exported && symbol.inDatabase && matches) {
            const bool agree =
                symbol.inDatabase->rva == symbol.exported->rva && !symbol.exported->forwarder;
            line("  program database: " + symbolPlace(*symbol.inDatabase) +
                 (agree ? "; agrees with the export"
                        : "; DISAGREES with the export, which the module takes"));
        }
        if (symbol.inDatabase && report.database && !matches) {
            line("  in the program database of another build: " + symbolPlace(*symbol.inDatabase) +
                 " (not used)");
        }
        if (report.database && report.database->error.empty() && report.database->path &&
            !symbol.inDatabase) {
            line("  not in the program database");
        }
        if (symbol.patch) {
            const PatchFinding& patch = *symbol.patch;
            line("  patch at RVA " + hex(patch.rva) +
                 (symbol.section ? " (" + shown(*symbol.section) + ")" : "") + ": " +
                 (patch.accepted ? "ACCEPTED" : "REFUSED: " + patch.refusal) +
                 (patch.function ? "; function " + hex(patch.function->begin) + "-" +
                                       hex(patch.function->end) + " in the unwind table"
                                 : "; not in the unwind table"));
            for (const PatchFinding::Moved& moved : patch.moved) {
                line("    moves " + hex(moved.rva) + ": " + moved.bytes +
                     (moved.note.empty() ? "" : "  (" + moved.note + ")"));
            }
        }
    }
    if (report.codeView) {
        line("program database named: " + report.codeView->pdbPath + ", GUID " +
             report.codeView->guid + ", age " + std::to_string(report.codeView->age));
    } else if (!report.debugDamage.empty()) {
        line("program database: unknown, the debug directory is damaged: " + report.debugDamage);
    } else {
        line("program database: none named (no CodeView record)");
    }
    if (report.database) {
        const DatabaseFinding& database = *report.database;
        for (const DatabaseFinding::Candidate& candidate : database.tried) {
            line("  looked for (" + candidate.how + "): " + candidate.path +
                 (candidate.exists ? "" : " - absent") +
                 (candidate.passedOver.empty() ? "" : " - passed over, " + candidate.passedOver));
        }
        if (!database.error.empty() && !database.path) {
            line("  CANNOT OPEN: " + database.error);
        } else if (!database.error.empty()) {
            line("  DAMAGED: " + database.error);
        } else if (!database.path) {
            line("  no program database found: the module finds only exported functions");
        } else if (database.matches) {
            line("  read " + *database.path + ": matches the executable (GUID " + database.guid +
                 ", age " + std::to_string(database.age) + ")" +
                 (database.scannedPublics
                      ? "; a name not in its index sent the lookup through every public symbol"
                      : ""));
        } else {
            std::string theirs;
            if (report.codeView) {
                theirs = "; the executable's: GUID " + report.codeView->guid + ", age " +
                         std::to_string(report.codeView->age);
            }
            line("  STALE: " + *database.path + " has GUID " + database.guid + ", age " +
                 std::to_string(database.age) + theirs +
                 ": its symbols belong to another build of the game, and the symbol service "
                 "refuses it");
        }
    } else if (!report.sprintFunctionsFound() && report.codeView) {
        line(
            "  note: the module falls back on the program database's symbols for what the "
            "exports lack; this check did not read it");
    }
    const bool tables = report.tablesFound();
    const bool sprint = report.sprintFunctionsFound();
    std::string verdict;
    if (report.database && !report.database->error.empty() && !report.database->path) {
        verdict = "UNREADABLE: the program database given is missing or cannot be opened";
    } else if (report.database && !report.database->error.empty()) {
        verdict = "UNREADABLE: the program database is damaged";
    } else if (tables && sprint && report.sprintPatchable()) {
        verdict = "OK: the module finds both tables and both sprint functions, and can patch both";
    } else if (tables && sprint) {
        verdict =
            "INCOMPLETE: the module finds both tables and both sprint functions, but the "
            "interception library refuses to patch a sprint function (sprint stays the game's "
            "own)";
    } else if (tables) {
        verdict = "INCOMPLETE: the module finds both tables but not both sprint functions";
    } else if (sprint) {
        verdict = "INCOMPLETE: the module finds both sprint functions but not both tables";
    } else {
        verdict = "INCOMPLETE: the module finds neither both tables nor both sprint functions";
    }
    line("result: " + verdict);
    if (report.isDll && !(tables && sprint)) {
        line("hint: " + report.file +
             " is a DLL, not a game executable: to check whether a mod DLL would load, use "
             "--mod " +
             report.file + " --search GAME_FOLDER");
    }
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
        if (symbol.inDatabase) {
            const pdb::Symbol& found = *symbol.inDatabase;
            entry["in_program_database"] = {
                {"record", found.from},
                {"record_name", found.recordName},
                {"segment", found.segment},
                {"offset", found.offset},
                {"rva", found.rva ? nlohmann::json(*found.rva) : nlohmann::json(nullptr)}};
            if (symbol.exported) {
                entry["export_agrees"] =
                    found.rva == symbol.exported->rva && !symbol.exported->forwarder;
            }
        } else {
            entry["in_program_database"] = nullptr;
        }
        const std::optional<std::uint32_t> rva = symbol.moduleRva(report.databaseMatches());
        entry["module_finds"] = rva.has_value();
        entry["found_through"] = !rva              ? nlohmann::json(nullptr)
                                 : symbol.exported ? nlohmann::json("exports")
                                                   : nlohmann::json("program_database");
        entry["module_rva"] = rva ? nlohmann::json(*rva) : nlohmann::json(nullptr);
        entry["section"] =
            symbol.section ? nlohmann::json(*symbol.section) : nlohmann::json(nullptr);
        if (symbol.patch) {
            const PatchFinding& patch = *symbol.patch;
            nlohmann::json moved = nlohmann::json::array();
            for (const PatchFinding::Moved& instruction : patch.moved) {
                moved.push_back({{"rva", instruction.rva},
                                 {"bytes", instruction.bytes},
                                 {"note", instruction.note}});
            }
            entry["patch"] = {
                {"accepted", patch.accepted},
                {"refusal",
                 patch.accepted ? nlohmann::json(nullptr) : nlohmann::json(patch.refusal)},
                {"covered_bytes", patch.covered},
                {"moved_instructions", moved},
                {"unwind_entry", patch.function ? nlohmann::json{{"begin", patch.function->begin},
                                                                 {"end", patch.function->end}}
                                                : nlohmann::json(nullptr)}};
        } else {
            entry["patch"] = nullptr;
        }
        out["symbols"].push_back(entry);
    }
    out["program_database"] = report.codeView ? nlohmann::json{{"path", report.codeView->pdbPath},
                                                               {"guid", report.codeView->guid},
                                                               {"age", report.codeView->age}}
                                              : nlohmann::json(nullptr);
    out["debug_directory_damage"] =
        report.debugDamage.empty() ? nlohmann::json(nullptr) : nlohmann::json(report.debugDamage);
    if (report.database) {
        const DatabaseFinding& database = *report.database;
        nlohmann::json tried = nlohmann::json::array();
        for (const DatabaseFinding::Candidate& candidate : database.tried) {
            tried.push_back({{"path", candidate.path},
                             {"how", candidate.how},
                             {"exists", candidate.exists},
                             {"passed_over", candidate.passedOver.empty()
                                                 ? nlohmann::json(nullptr)
                                                 : nlohmann::json(candidate.passedOver)}});
        }
        const bool read = database.path && database.error.empty();
        out["program_database_read"] = {
            {"tried", tried},
            {"path", database.path ? nlohmann::json(*database.path) : nlohmann::json(nullptr)},
            {"damage",
             database.error.empty() ? nlohmann::json(nullptr) : nlohmann::json(database.error)},
            {"guid", read ? nlohmann::json(database.guid) : nlohmann::json(nullptr)},
            {"age", read ? nlohmann::json(database.age) : nlohmann::json(nullptr)},
            {"matches_executable", read && database.matches},
            {"scanned_publics", database.scannedPublics}};
    } else {
        out["program_database_read"] = nullptr;
    }
    out["tables_found"] = report.tablesFound();
    out["sprint_functions_found"] = report.sprintFunctionsFound();
    out["sprint_functions_patchable"] = report.sprintPatchable();
    out["module_would_find_all"] = report.exitCode() == 0;
    return out;
}

Outcome checkBytes(const std::uint8_t* data, std::size_t size, std::string file,
                   std::uint64_t mapLimit) {
    return checkFile(std::vector<std::uint8_t>(data, data + size), std::move(file), mapLimit);
}

Outcome checkFile(std::vector<std::uint8_t> bytes, std::string file, std::uint64_t mapLimit,
                  const DatabaseOptions& database) {
    pe::ReadResult read = pe::readImage(std::move(bytes), mapLimit);
    if (!read.value)
        return Outcome{std::nullopt, file + ": not a readable 64-bit PE image: " + read.error};
    return Outcome{checkImage(*read.value, std::move(file), database), {}};
}

std::string text(const Outcome& outcome) {
    return outcome.report ? text(*outcome.report) : outcome.error + "\n";
}

nlohmann::json json(const Outcome& outcome) {
    return outcome.report ? json(*outcome.report) : nlohmann::json{{"error", outcome.error}};
}

}  // namespace mirrel::check

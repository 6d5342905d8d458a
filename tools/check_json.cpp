// What the check found, as scripts read it.
#include "tools/check.h"
#include "tools/json.h"

namespace mirrel::pe {

// Each to_json overload sits in the namespace of its own type, because nlohmann's library finds it
// by argument-dependent lookup. The assignments of whole vectors and structs in json(const
// Report&) depend on that, so moving an overload elsewhere stops them compiling.
void to_json(nlohmann::json& out, const Section& section) {
    out = {{"name", section.name},
           {"virtual_address", section.virtualAddress},
           {"virtual_size", section.virtualSize},
           {"raw_offset", section.rawOffset},
           {"raw_size", section.rawSize}};
}

void to_json(nlohmann::json& out, const FunctionRange& range) {
    out = {{"begin", range.begin}, {"end", range.end}};
}

void to_json(nlohmann::json& out, const CodeView& record) {
    out = {{"path", record.pdbPath}, {"guid", record.guid}, {"age", record.age}};
}

}  // namespace mirrel::pe

namespace mirrel::check {

namespace {

using mirrel::json::unlessEmpty;
using Json = nlohmann::json;

}  // namespace

void to_json(Json& out, const PatternFinding::Match& match) {
    out = {{"rva", match.rva}, {"section", match.section}};
}

// The address keys are written only when there is a match; with none, the object holds just the
// name, found as false and matches as 0. An rva of 0 would otherwise read as a real address.
void to_json(Json& out, const PatternFinding& pattern) {
    out = {{"name", pattern.name}, {"found", pattern.matches != 0}, {"matches", pattern.matches}};
    if (pattern.matches != 0) {
        out["rva"] = pattern.lowestRva;
        // This list can be shorter than the count in "matches": with twelve matches, matches says
        // 12 and the list holds 8.
        out["listed_matches"] = pattern.listed;
        // The target is signed and written as it is, even when it lies outside the image, so a
        // reader has to look at target_in_image before using it.
        out["target_rva"] = pattern.targetRva;
        out["target_in_image"] = pattern.targetUsable;
        out["target_section"] = pattern.targetSection;
    }
}

void to_json(Json& out, const PatchFinding::Moved& moved) {
    out = {{"rva", moved.rva}, {"bytes", moved.bytes}, {"note", moved.note}};
}

// An accepted patch gets an empty refusal whatever text the field holds. The cast to an optional
// string gives both arms of the conditional a common type. The patch's own rva is not repeated in
// this object.
void to_json(Json& out, const PatchFinding& patch) {
    out = {{"accepted", patch.accepted},
           {"refusal", patch.accepted ? std::nullopt : std::optional<std::string>(patch.refusal)},
           {"covered_bytes", patch.covered},
           {"moved_instructions", patch.moved},
           {"unwind_entry", patch.function}};
}

void to_json(Json& out, const DatabaseFinding::Candidate& candidate) {
    out = {{"path", candidate.path},
           {"how", candidate.how},
           {"exists", candidate.exists},
           {"passed_over", unlessEmpty(candidate.passedOver)}};
}

void to_json(Json& out, const DatabaseFinding& database) {
    // The GUID, the age and the match count only when a file was opened and read without damage.
    // Otherwise guid and age are left empty and matches_executable is false, so the defaults, such
    // as age 0, are not taken for values read. A damaged file still shows its path beside the
    // damage text.
    const bool read = database.path && database.error.empty();
    out = {{"tried", database.tried},
           {"path", database.path},
           {"damage", unlessEmpty(database.error)},
           {"guid", read ? std::optional<std::string>(database.guid) : std::nullopt},
           {"age", read ? std::optional<std::uint32_t>(database.age) : std::nullopt},
           {"matches_executable", read && database.matches},
           {"scanned_publics", database.scannedPublics}};
}

namespace {

// This is a plain function and not a to_json overload because it needs to know whether the
// database matches the executable, which the symbol itself does not hold.
Json symbolJson(const SymbolFinding& symbol, bool databaseMatches) {
    Json entry = {{"name", symbol.name}, {"exported", symbol.exported.has_value()}};
    if (symbol.exported) {
        entry["rva"] = symbol.exported->rva;
        entry["forwarded_to"] = symbol.exported->forwarder;
    }
    if (symbol.inDatabase) {
        const pdb::Symbol& found = *symbol.inDatabase;
        entry["in_program_database"] = {{"record", found.from},
                                        {"record_name", found.recordName},
                                        {"segment", found.segment},
                                        {"offset", found.offset},
                                        {"rva", found.rva}};
        // Agreement has a meaning only when both sources have the symbol, so the key is absent
        // otherwise. A database symbol with no RVA compares unequal to any export. A forwarded
        // export never agrees, since its RVA leads to the forwarder's text and not to code.
        if (symbol.exported) {
            entry["export_agrees"] =
                found.rva == symbol.exported->rva && !symbol.exported->forwarder;
        }
    } else {
        entry["in_program_database"] = nullptr;
    }
    const std::optional<std::uint32_t> rva = symbol.moduleRva(databaseMatches);
    entry["module_finds"] = rva.has_value();
    // The export is named first because moduleRva prefers it, so the database gets the credit only
    // for a symbol that is not exported. The Json wrappers give the three arms one type.
    entry["found_through"] = !rva              ? Json(nullptr)
                             : symbol.exported ? Json("exports")
                                               : Json("program_database");
    entry["module_rva"] = rva;
    entry["section"] = symbol.section;
    entry["patch"] = symbol.patch;
    return entry;
}

}  // namespace

Json json(const Report& report) {
    Json out;
    out["file"] = report.file;
    out["size_of_image"] = report.sizeOfImage;
    out["image_base"] = report.imageBase;
    out["sections"] = report.sections;
    out["patterns"] = report.patterns;
    // Starting from an explicit array makes a report without symbols write an empty list; an
    // untouched value would be null.
    out["symbols"] = Json::array();
    for (const SymbolFinding& symbol : report.symbols) {
        out["symbols"].push_back(symbolJson(symbol, report.databaseMatches()));
    }
    out["program_database"] = report.codeView;
    out["debug_directory_damage"] = unlessEmpty(report.debugDamage);
    out["program_database_read"] = report.database;
    out["tables_found"] = report.tablesFound();
    out["sprint_functions_found"] = report.sprintFunctionsFound();
    out["sprint_functions_patchable"] = report.sprintPatchable();
    // Derived from the exit code, so that a script reading this key and one testing the exit
    // status get the same answer.
    out["module_would_find_all"] = report.exitCode() == 0;
    return out;
}

// A failed run gives an object with the single key "error" and none of the report's keys.
Json json(const Outcome& outcome) {
    return outcome.report ? json(*outcome.report) : Json{{"error", outcome.error}};
}

}  // namespace mirrel::check

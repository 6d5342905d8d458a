// What the --mod check found, as scripts read it.
#include "tools/json.h"
#include "tools/mod_check.h"

namespace mirrel::modcheck {

namespace {

using Json = nlohmann::json;
using mirrel::json::unlessEmpty;

std::optional<std::string> versionOrNull(const std::optional<Version>& version) {
    return version ? std::optional<std::string>(versionText(*version)) : std::nullopt;
}

}  // namespace

void to_json(Json& out, const FunctionFinding& function) {
    out = {
        {"name",
         function.byOrdinal ? std::nullopt : std::optional<std::string>(shown(function.name))},
        {"ordinal",
         function.byOrdinal ? std::optional<std::uint16_t>(function.ordinal) : std::nullopt},
        {"found", function.found},
        {"forwarded_to", function.forwarder ? std::optional<std::string>(shown(*function.forwarder))
                                            : std::nullopt},
        {"demangled", function.demangled},
        {"not_taken_apart", unlessEmpty(function.notTakenApart)}};
    if (function.closest) {
        out["closest_export"] = {{"name", shown(*function.closest)},
                                 {"demangled", function.closestDemangled.value_or("")},
                                 {"differences", function.differences}};
    } else {
        out["closest_export"] = nullptr;
    }
}

void to_json(Json& out, const LibraryFinding& library) {
    out = {{"name", shown(library.name)},
           {"found", library.path.has_value()},
           {"path", library.path},
           {"folder", library.path ? std::optional<std::string>(library.folder) : std::nullopt},
           {"same_name_other_case", library.sameNameOtherCase},
           {"api_set", library.apiSet},
           {"error", unlessEmpty(library.error)},
           {"file_version", versionOrNull(library.version)},
           {"minimum_version", versionOrNull(library.minimum)},
           {"too_old", library.tooOld()},
           {"resolved", library.resolved()},
           {"functions", library.functions}};
}

Json json(const Report& report) {
    Json out;
    out["mod"] = report.file;
    if (!report.error.empty() || !report.folderErrors.empty()) {
        out["error"] = report.error.empty() ? report.folderErrors.front() : report.error;
        return out;
    }
    out["search_order"] = report.folders;
    out["libraries"] = report.libraries;
    out["exit_status"] = report.exitCode();
    out["mod_would_load"] = report.exitCode() == 0;
    return out;
}

}  // namespace mirrel::modcheck

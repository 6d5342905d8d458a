#include "tools/mod_check.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <system_error>
#include <unordered_map>

#include "tools/demangle.h"

namespace mirrel::modcheck {

namespace {

// The oldest runtime the module is known to run on: the oldest of Microsoft's runtimes its
// Windows tests play every session on (Visual Studio 2019 16.3). Nothing older was tried.
constexpr Version kRuntimeMinimum = {14, 23, 0, 0};
constexpr const char* kRuntimeDlls[] = {"msvcp140.dll",
                                        "msvcp140_1.dll",
                                        "msvcp140_2.dll",
                                        "msvcp140_atomic_wait.dll",
                                        "msvcp140_codecvt_ids.dll",
                                        "vcruntime140.dll",
                                        "vcruntime140_1.dll",
                                        "concrt140.dll"};
// Exports of one DLL looked at for the closest match; more are not compared.
constexpr std::size_t kExportLimit = 1 << 20;

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The file of that name in the folder, matched without regard to case as Windows does.
std::optional<std::string> findIn(const std::string& folder, const std::string& name) {
    std::error_code error;
    const std::filesystem::path exact = std::filesystem::path(folder) / name;
    if (std::filesystem::is_regular_file(exact, error)) return exact.string();
    const std::string wanted = lower(name);
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (lower(it->path().filename().string()) == wanted &&
            std::filesystem::is_regular_file(it->path(), error)) {
            return it->path().string();
        }
    }
    return std::nullopt;
}

bool isApiSet(const std::string& name) {
    const std::string l = lower(name);
    return l.rfind("api-ms-win-", 0) == 0 || l.rfind("ext-ms-win-", 0) == 0;
}

std::optional<Version> runtimeMinimum(const std::string& name) {
    const std::string l = lower(name);
    for (const char* runtime : kRuntimeDlls) {
        if (l == runtime) return kRuntimeMinimum;
    }
    return std::nullopt;
}

bool older(const Version& a, const Version& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

void explainMissing(FunctionFinding& function, const std::vector<pe::NamedExport>& exports) {
    const std::optional<demangle::Name> wanted = demangle::parse(function.name);
    if (!wanted) return;
    function.demangled = wanted->full;
    std::optional<std::size_t> best;
    for (const pe::NamedExport& candidate : exports) {
        // Cheap first: the member's own name appears whole in both decorated names.
        const std::size_t at = function.name.find('@');
        if (at != std::string::npos &&
            candidate.name.rfind(function.name.substr(0, at + 1), 0) != 0)
            continue;
        const std::optional<demangle::Name> offered = demangle::parse(candidate.name);
        if (!offered || offered->qualifiedName != wanted->qualifiedName) continue;
        std::vector<std::string> differences = demangle::differences(*wanted, *offered);
        if (!best || differences.size() < *best) {
            best = differences.size();
            function.closest = candidate.name;
            function.closestDemangled = offered->full;
            function.differences = std::move(differences);
        }
    }
}

void resolve(LibraryFinding& library, const pe::Image& image,
             const std::vector<pe::Import>& imports) {
    std::unordered_map<std::string, const pe::NamedExport*> byName;
    const std::vector<pe::NamedExport> exports = pe::namedExports(image, kExportLimit);
    for (const pe::NamedExport& entry : exports) byName.emplace(entry.name, &entry);
    for (const pe::Import& import : imports) {
        FunctionFinding function;
        function.name = import.name;
        function.ordinal = import.ordinal;
        function.byOrdinal = import.byOrdinal;
        std::optional<pe::Export> target;
        if (import.byOrdinal) {
            target = pe::exportByOrdinal(image, import.ordinal);
        } else if (const auto it = byName.find(import.name); it != byName.end()) {
            target = it->second->target;
        }
        function.found = target.has_value();
        if (target) function.forwarder = target->forwarder;
        if (!function.found && !import.byOrdinal) explainMissing(function, exports);
        library.functions.push_back(std::move(function));
    }
}

}  // namespace

std::string versionText(const Version& version) {
    return std::to_string(version[0]) + "." + std::to_string(version[1]) + "." +
           std::to_string(version[2]) + "." + std::to_string(version[3]);
}

bool LibraryFinding::resolved() const {
    if (apiSet) return true;
    if (!path || !error.empty()) return false;
    return std::all_of(functions.begin(), functions.end(),
                       [](const FunctionFinding& f) { return f.found; });
}

int Report::exitCode() const {
    if (!error.empty()) return 2;
    bool missing = false;
    for (const LibraryFinding& library : libraries) {
        if (!library.error.empty()) return 2;
        if (!library.resolved()) missing = true;
        if (library.version && library.minimum && older(*library.version, *library.minimum))
            missing = true;
    }
    return missing ? 1 : 0;
}

Report checkMod(const std::string& mod, const std::vector<std::string>& folders,
                const ImageReader& read) {
    Report report;
    report.file = mod;
    report.folders = folders;
    const pe::ReadResult modImage = read(mod);
    if (!modImage.image) {
        report.error = modImage.error;
        return report;
    }
    const pe::ImportsResult imports = pe::readImports(*modImage.image);
    if (!imports.error.empty()) {
        report.error = mod + ": " + imports.error;
        return report;
    }
    for (const pe::ImportedLibrary& imported : imports.libraries) {
        LibraryFinding library;
        library.name = imported.name;
        library.minimum = runtimeMinimum(imported.name);
        for (std::size_t i = 0; i < folders.size() && !library.path; ++i) {
            library.path = findIn(folders[i], imported.name);
            if (library.path)
                library.folder = i == 0 ? "game folder" : "search folder " + std::to_string(i);
        }
        if (!library.path) {
            library.apiSet = isApiSet(imported.name);
            for (const pe::Import& import : imported.functions) {
                FunctionFinding function;
                function.name = import.name;
                function.ordinal = import.ordinal;
                function.byOrdinal = import.byOrdinal;
                function.found = library.apiSet;
                if (!library.apiSet && !import.byOrdinal) {
                    if (const auto name = demangle::parse(import.name))
                        function.demangled = name->full;
                }
                library.functions.push_back(std::move(function));
            }
            report.libraries.push_back(std::move(library));
            continue;
        }
        const pe::ReadResult dll = read(*library.path);
        if (!dll.image) {
            library.error = dll.error;
            report.libraries.push_back(std::move(library));
            continue;
        }
        library.version = pe::fileVersion(*dll.image);
        library.hasVersionResource = library.version.has_value();
        resolve(library, *dll.image, imported.functions);
        report.libraries.push_back(std::move(library));
    }
    return report;
}

std::string text(const Report& report) {
    std::string out;
    auto line = [&out](const std::string& text) { out += text + "\n"; };
    line("mirrel-check --mod: " + report.file);
    if (!report.error.empty()) {
        line("UNREADABLE: " + report.error);
        return out;
    }
    std::string order = "search order:";
    for (std::size_t i = 0; i < report.folders.size(); ++i) {
        order += (i == 0 ? " " : ", ") + report.folders[i] + (i == 0 ? " (game folder)" : "");
    }
    line(order);
    std::size_t missing = 0;
    for (const LibraryFinding& library : report.libraries) {
        std::string head = library.name + ": ";
        if (library.apiSet && !library.path) {
            head += "an API set, resolved by the system";
        } else if (!library.path) {
            head += "NOT FOUND in any folder searched";
        } else {
            head += "found in the " + library.folder + ", " + *library.path;
        }
        if (!library.error.empty()) head += "; UNREADABLE: " + library.error;
        if (library.path && library.error.empty()) {
            head += library.version ? "; file version " + versionText(*library.version)
                                    : std::string("; no version resource");
        }
        if (library.minimum) {
            head += "; the mod needs " + versionText(*library.minimum) + " or later";
            if (library.version && older(*library.version, *library.minimum)) {
                head += ": TOO OLD";
            }
        }
        line(head);
        for (const FunctionFinding& function : library.functions) {
            const std::string name =
                function.byOrdinal ? "ordinal " + std::to_string(function.ordinal) : function.name;
            // Found ones are listed in the JSON; forwarders resolve in a DLL already loaded.
            if (function.found) continue;
            ++missing;
            if (!library.path && !library.apiSet) {
                line("  " + name + ": not resolved (no DLL)");
                continue;
            }
            line("  " + name + ": NOT FOUND" +
                 (function.demangled ? " - " + *function.demangled : std::string()));
            if (function.closest) {
                line("    closest export: " + *function.closest + " - " +
                     function.closestDemangled.value_or(""));
                for (const std::string& difference : function.differences) {
                    line("    differs in " + difference);
                }
            } else if (function.demangled) {
                line("    no export of " + library.name + " has this qualified name");
            }
        }
        std::size_t found = 0;
        for (const FunctionFinding& function : library.functions) found += function.found;
        if (library.path || library.apiSet) {
            line("  " + std::to_string(found) + " of " + std::to_string(library.functions.size()) +
                 " functions found");
        }
    }
    const int code = report.exitCode();
    line(std::string("result: ") +
         (code == 0   ? "OK: every import resolves"
          : code == 2 ? "UNREADABLE: a DLL found could not be read"
                      : "MISSING: the mod would fail to load (" + std::to_string(missing) +
                            " function(s) unresolved, or a runtime DLL too old)"));
    return out;
}

nlohmann::json json(const Report& report) {
    nlohmann::json out;
    out["mod"] = report.file;
    if (!report.error.empty()) {
        out["error"] = report.error;
        return out;
    }
    out["search_order"] = report.folders;
    out["libraries"] = nlohmann::json::array();
    for (const LibraryFinding& library : report.libraries) {
        nlohmann::json functions = nlohmann::json::array();
        for (const FunctionFinding& function : library.functions) {
            nlohmann::json entry = {
                {"name",
                 function.byOrdinal ? nlohmann::json(nullptr) : nlohmann::json(function.name)},
                {"ordinal",
                 function.byOrdinal ? nlohmann::json(function.ordinal) : nlohmann::json(nullptr)},
                {"found", function.found},
                {"forwarded_to", function.forwarder ? nlohmann::json(*function.forwarder)
                                                    : nlohmann::json(nullptr)},
                {"demangled", function.demangled ? nlohmann::json(*function.demangled)
                                                 : nlohmann::json(nullptr)}};
            if (function.closest) {
                entry["closest_export"] = {{"name", *function.closest},
                                           {"demangled", function.closestDemangled.value_or("")},
                                           {"differences", function.differences}};
            } else {
                entry["closest_export"] = nullptr;
            }
            functions.push_back(entry);
        }
        out["libraries"].push_back(
            {{"name", library.name},
             {"found", library.path.has_value()},
             {"path", library.path ? nlohmann::json(*library.path) : nlohmann::json(nullptr)},
             {"folder", library.path ? nlohmann::json(library.folder) : nlohmann::json(nullptr)},
             {"api_set", library.apiSet},
             {"error",
              library.error.empty() ? nlohmann::json(nullptr) : nlohmann::json(library.error)},
             {"file_version", library.version ? nlohmann::json(versionText(*library.version))
                                              : nlohmann::json(nullptr)},
             {"minimum_version", library.minimum ? nlohmann::json(versionText(*library.minimum))
                                                 : nlohmann::json(nullptr)},
             {"too_old",
              library.version && library.minimum && older(*library.version, *library.minimum)},
             {"resolved", library.resolved()},
             {"functions", functions}});
    }
    out["exit_status"] = report.exitCode();
    out["mod_would_load"] = report.exitCode() == 0;
    return out;
}

}  // namespace mirrel::modcheck

// What the --mod check found, as a modder reads it.
#include <algorithm>
#include <string>
#include <vector>

#include "tools/mod_check.h"

namespace mirrel::modcheck {

std::string text(const Report& report) {
    std::string out;
    auto line = [&out](const std::string& text) { out += text + "\n"; };
    line("mirrel-check --mod: " + report.file);
    if (!report.error.empty()) {
        line("UNREADABLE: " + report.error);
        return out;
    }
    if (!report.folderErrors.empty()) {
        for (const std::string& error : report.folderErrors) line(error);
        line("result: NOT CHECKED: a folder to search is missing or not a folder");
        return out;
    }
    std::string order = "search order:";
    for (std::size_t i = 0; i < report.folders.size(); ++i) {
        order += (i == 0 ? " " : ", ") + report.folders[i] +
                 (i == 0 && report.firstIsGame ? " (game folder)" : "");
    }
    line(order);
    std::size_t missing = 0, refused = 0, undecided = 0;
    std::vector<std::string> tooOld;
    for (const LibraryFinding& library : report.libraries) {
        const std::string name = shown(library.name);
        std::string head = name + ": ";
        if (library.apiSet) {
            head +=
                "NOT CHECKED: an API set, and no file of this name in any folder searched; the "
                "system resolves API sets through its own map, which this tool does not read";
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
            if (library.tooOld()) {
                head += ": TOO OLD";
                tooOld.push_back(name);
            }
        }
        line(head);
        for (const std::string& other : library.sameNameOtherCase) {
            line("  also in that folder: " + other +
                 ", the same name in other case; not the one taken (the one spelt as imported "
                 "is, else the first in byte order; on Windows' case-blind file systems the two "
                 "cannot both exist)");
        }
        const bool unread = library.path && !library.error.empty();
        for (const FunctionFinding& function : library.functions) {
            // Found ones are listed in the JSON.
            if (function.found || library.apiSet) continue;
            const std::string functionName = function.byOrdinal
                                                 ? "ordinal " + std::to_string(function.ordinal)
                                                 : shown(function.name);
            if (function.undecided) {
                ++undecided;
                line("  " + functionName + ": NOT CHECKED: " + *function.forwardEnd);
                continue;
            }
            ++missing;
            if (function.refused) ++refused;
            if (unread) continue;
            if (function.forwarder) {
                line("  " + functionName + (function.refused ? ": REFUSED: " : ": NOT FOUND: ") +
                     *function.forwardEnd);
                continue;
            }
            if (!library.path) {
                line("  " + functionName + ": not resolved (no DLL)" +
                     (function.demangled ? " - " + *function.demangled : std::string()));
            } else {
                line("  " + functionName + ": NOT FOUND" +
                     (function.demangled ? " - " + *function.demangled : std::string()));
            }
            if (!function.notTakenApart.empty()) {
                line("    not taken apart: " + function.notTakenApart);
            }
            if (!library.path) continue;
            if (function.closest) {
                line("    closest export: " + shown(*function.closest) + " - " +
                     function.closestDemangled.value_or(""));
                for (const std::string& difference : function.differences) {
                    line("    differs in " + difference);
                }
            } else if (function.closestNotSought) {
                line("    closest export not sought: the comparisons one run makes are used up");
            } else if (function.demangled) {
                line("    no export of " + name + " has this qualified name");
            }
        }
        std::size_t found = 0;
        for (const FunctionFinding& function : library.functions) found += function.found;
        if (unread) {
            line("  " + std::to_string(library.functions.size()) +
                 " function(s) imported, none looked up: the DLL could not be read");
        } else if (library.apiSet) {
            line("  " + std::to_string(library.functions.size()) +
                 " function(s) imported, none looked up");
        } else if (library.path) {
            line("  " + std::to_string(found) + " of " + std::to_string(library.functions.size()) +
                 " functions found");
        }
    }
    const int code = report.exitCode();
    const bool unreadable = std::any_of(report.libraries.begin(), report.libraries.end(),
                                        [](const LibraryFinding& l) { return !l.error.empty(); });
    std::vector<std::string> why;
    if (missing > 0) {
        why.push_back(
            std::to_string(missing) + " function(s) unresolved" +
            (refused > 0 ? ", " + std::to_string(refused) + " of them through a cycle of forwarders"
                         : std::string()));
    }
    const std::size_t absent =
        std::count_if(report.libraries.begin(), report.libraries.end(),
                      [](const LibraryFinding& l) { return !l.path && !l.apiSet; });
    if (absent > 0) why.push_back(std::to_string(absent) + " DLL(s) in no folder searched");
    for (const std::string& name : tooOld) why.push_back(name + " older than the mod needs");
    std::string reasons;
    for (const std::string& reason : why) reasons += (reasons.empty() ? "" : "; ") + reason;
    std::string verdict;
    if (code == 0) {
        verdict = "OK: every import resolves";
    } else if (code == 2 && unreadable) {
        verdict = "UNREADABLE: a DLL found could not be read";
    } else if (code == 2) {
        const std::size_t apiSets = std::count_if(report.libraries.begin(), report.libraries.end(),
                                                  [](const LibraryFinding& l) { return l.apiSet; });
        std::string judged;
        if (apiSets > 0) judged = std::to_string(apiSets) + " API set(s) this tool cannot resolve";
        if (undecided > 0) {
            judged += (judged.empty() ? "" : "; ") + std::to_string(undecided) +
                      " function(s) whose forwarders it did not follow to their end";
        }
        verdict = "NOT CHECKED: " + judged + (reasons.empty() ? "" : "; besides, " + reasons);
    } else {
        verdict = "MISSING: the mod would fail to load (" + reasons + ")";
    }
    line("result: " + verdict);
    return out;
}

}  // namespace mirrel::modcheck

// What the check found, as a modder reads it.
#include <cstdio>
#include <string>

#include "tools/check.h"
#include "tools/text.h"

namespace mirrel::check {

namespace {

using text::hex;

// The magnitude is taken in unsigned arithmetic, because negating the lowest 64-bit value as a
// signed number would overflow. For -16 the cast gives 2^64 - 16, and subtracting that from 0
// wraps round to 16, which is printed after the minus sign.
std::string signedHex(std::int64_t value) {
    return value < 0 ? "-" + hex(0 - static_cast<std::uint64_t>(value))
                     : hex(static_cast<std::uint64_t>(value));
}

// An empty name is a section that exists but is unnamed. Being in no section at all is an empty
// optional, which callers handle before they come here.
std::string shown(const std::string& section) {
    return section.empty() ? "a section with no name" : section;
}

// Segment and offset are padded to four and eight hex digits, so segment 1 with offset 0x2a0 reads
// 0001:000002a0. A symbol whose segment and offset gave no RVA is said to be in no section.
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

// Builds the report top to bottom in one string: image, patterns, symbols with their patches,
// program database, result and perhaps a hint. Everything goes through the line helper, which ends
// each line with a newline.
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
        // The target's section is looked at only when the target is usable, which leaves three
        // wordings: in a section, inside the image but in no section, or outside.
        std::string target = "target RVA " + signedHex(pattern.targetRva);
        target += pattern.targetUsable
                      ? " inside the image" + (pattern.targetSection
                                                   ? " in " + shown(*pattern.targetSection)
                                                   : std::string(", in no section"))
                      : " OUTSIDE the image (or too near its end)";
        // Taking the front needs a non-empty list: a pattern with a match count above zero must
        // also have at least one listed match. The zero case has already moved on to the next
        // pattern.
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
            // The dots say that matches were counted beyond those listed: twelve matches print
            // eight addresses and then the dots.
            line(listed + (pattern.matches > pattern.listed.size() ? " ..." : ""));
        }
    }
    // False covers a database that is stale or damaged and also one that was never looked for, so
    // the branches below test report.database as well where the difference matters.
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
            // The same rule as export_agrees in the JSON, and the two have to change together. If
            // the export and the database both give 0x1500 they agree; a database symbol without
            // an RVA, or a forwarded export, counts as disagreeing.
            const bool agree =
                symbol.inDatabase->rva == symbol.exported->rva && !symbol.exported->forwarder;
            line("  program database: " + symbolPlace(*symbol.inDatabase) +
                 (agree ? "; agrees with the export"
                        : "; DISAGREES with the export, which the module takes"));
        }
        // Symbols from a database that does not match are shown for information only, as their
        // addresses belong to other code.
        if (symbol.inDatabase && report.database && !matches) {
            line("  in the program database of another build: " + symbolPlace(*symbol.inDatabase) +
                 " (not used)");
        }
        // Absence is reported only when a database was opened and read without error; otherwise a
        // missing symbol would say nothing about the file's contents.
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
            // The loop does not ask whether the patch was accepted, so instructions recorded for a
            // refused patch are listed too.
            for (const PatchFinding::Moved& moved : patch.moved) {
                line("    moves " + hex(moved.rva) + ": " + moved.bytes +
                     (moved.note.empty() ? "" : "  (" + moved.note + ")"));
            }
        }
    }
    // A CodeView record wins over damage text. With neither, the image simply names no database.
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
        // The order of these branches matters. An error without a path means the file could not be
        // opened, and an error with a path means its contents are damaged. Only after both is a
        // missing path a plain "none found"; testing that first would hide the open error. The
        // last two branches may then dereference the path.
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
            // Stays empty when the executable has no CodeView record, since there is then no GUID
            // or age to set beside the database's.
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
    // An unreadable database is tested before anything that was found, so it decides the result
    // even when both tables and both functions turned up in the image.
    if (report.database && !report.database->error.empty() && !report.database->path) {
        verdict = "UNREADABLE: the program database given is missing or cannot be opened";
    } else if (report.database && !report.database->error.empty()) {
        verdict = "UNREADABLE: the program database is damaged";
    } else if (tables && sprint && report.sprintPatchable()) {
        verdict = "OK: the module finds both tables and both sprint functions, and can patch both";
    } else if (tables && sprint) {
        // Finding and patching are judged apart: this case has every address but at least one
        // function the planner refused.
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
    // A DLL in which the tables and sprint functions are all found gets no hint, as it may well be
    // the right file.
    if (report.isDll && !(tables && sprint)) {
        line("hint: " + report.file +
             " is a DLL, not a game executable: to check whether a mod DLL would load, use "
             "--mod " +
             report.file + " --search GAME_FOLDER");
    }
    return out;
}

// The error gets its own newline so that both kinds of outcome end a line.
std::string text(const Outcome& outcome) {
    return outcome.report ? text(*outcome.report) : outcome.error + "\n";
}

}  // namespace mirrel::check

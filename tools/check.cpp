// The check itself: what the module would find in a game image, as a report that
// check_text.cpp and check_json.cpp render.
#include "tools/check.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>

#include "engine/pattern_scan.h"
#include "intercept/x86/plan.h"
#include "size/sprint_intercept.h"

namespace mirrel::check {

namespace {

// Sections are asked first, then the headers; a negative RVA or one in a gap between sections
// gives nullopt. A section may have an empty name, so an empty string here still means that a
// section was found; shown() puts that case into words.
std::optional<std::string> where(const pe::Image& image, std::int64_t rva) {
    if (rva < 0) return std::nullopt;
    if (const pe::Section* section = pe::sectionAt(image, static_cast<std::uint64_t>(rva))) {
        return section->name;
    }
    if (rva < image.sizeOfHeaders) return "(headers)";
    return std::nullopt;
}

// Mapped bytes that the file does not supply are zero, and scan() skips them. A pattern that began
// with a wildcard or a zero byte could match there unseen, so such a change must stop the build.
static_assert(kNameTableMask[0] == 'x' && kNameTableBytes[0] != 0 && kObjectTableMask[0] == 'x' &&
                  kObjectTableBytes[0] != 0,
              "the scan looks for matches only where the file has bytes");

// Both patterns begin with a fixed non-zero byte, so every match begins in a run of file
// bytes; only a run and the few bytes after it are ever held, whatever SizeOfImage says.
PatternFinding scan(const pe::Image& image, std::string name, std::string_view mask,
                    const std::uint8_t* bytes, std::size_t extent) {
    PatternFinding finding;
    finding.name = std::move(name);
    // The first match met is recorded as the lowest, which relies on image.runs being in ascending
    // RVA order.
    bool first = true;
    std::vector<std::uint8_t> window;
    for (const pe::Image::Run& run : image.runs) {
        // A match may begin on the run's last byte and reach past it, so the window takes up to
        // mask.size() - 1 further bytes, cut at the image's end. With a 10-byte mask, a run at
        // 0x1000 of size 0x200 and an image of 0x2000, the tail is min(9, 0xE00) = 9 and the
        // window 0x209 bytes. The run must end within sizeOfImage, or this unsigned subtraction
        // would wrap.
        const std::uint64_t tail = std::min<std::uint64_t>(
            mask.size() - 1, image.sizeOfImage - (std::uint64_t{run.rva} + run.size));
        window.resize(static_cast<std::size_t>(run.size + tail));
        image.copy(run.rva, window.size(), window.data());
        const ImageRange range{window.data(), window.size()};
        // Each search starts one byte past the previous match.
        for (const std::uint8_t* at = findPatternIn(range, mask, bytes);
             at != nullptr && static_cast<std::size_t>(at - range.base) < run.size;) {
            // The loop's condition has dropped a match that begins in the tail: those bytes lie
            // past this run, and if another run holds them its own pass counts the match.
            const std::size_t offset = static_cast<std::size_t>(at - range.base);
            const auto rva = static_cast<std::uint32_t>(run.rva + offset);
            if (first) {
                first = false;
                finding.lowestRva = rva;
                // The target offset is relative to the window, whose first byte is run.rva, and it
                // may be negative. The check that follows compares with sizeOfImage before
                // subtracting, so the subtraction cannot wrap. With an image of 0x5000 and an
                // extent of 8, a target of 0x4FFC leaves 4 bytes and is not usable.
                finding.targetRva = run.rva + instructionTargetOffset(range, at);
                // The module's own check, on the whole image's extent.
                finding.targetUsable =
                    finding.targetRva >= 0 &&
                    static_cast<std::uint64_t>(finding.targetRva) <= image.sizeOfImage &&
                    image.sizeOfImage - static_cast<std::uint64_t>(finding.targetRva) >= extent;
                finding.targetSection = where(image, finding.targetRva);
            }
            ++finding.matches;
            // matches counts past this cap; text() prints "..." when the list is shorter than the
            // count.
            if (finding.listed.size() < kListedMatches) {
                finding.listed.push_back({rva, where(image, rva)});
            }
            // Stepping one byte, not a whole pattern, also finds overlapping matches. The new
            // range starts later but points into the same window, so the offset from range.base
            // stays right.
            at = findPatternIn({at + 1, range.size - offset - 1}, mask, bytes);
        }
    }
    return finding;
}

}  // namespace

// One pattern that is missing or has an unusable target fails the whole. The empty list is refused
// as well, so a Report that was never filled does not pass.
bool Report::tablesFound() const {
    for (const PatternFinding& pattern : patterns) {
        if (pattern.matches == 0 || !pattern.targetUsable) return false;
    }
    return !patterns.empty();
}

// An export settles the matter even when it is forwarded: the result is then nullopt and the
// database is not consulted. Without an export, the database counts only if it matches the
// executable and places the symbol in a section.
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

// checkImage() plans a patch only for a symbol that has a module RVA, so a function that was not
// found counts as not patchable here.
bool Report::sprintPatchable() const {
    for (const SymbolFinding& symbol : symbols) {
        if (!symbol.patch || !symbol.patch->accepted) return false;
    }
    return !symbols.empty();
}

// 2 is a damaged program database and outranks the rest, 0 means that everything was found and can
// be patched, and 1 is any other outcome. The verdict at the end of text() tests the same
// conditions in the same order, so change the two together.
int Report::exitCode() const {
    if (database && !database->error.empty()) return 2;
    return tablesFound() && sprintFunctionsFound() && sprintPatchable() ? 0 : 1;
}

namespace {

// Gives "48 8b 05" for three bytes and an empty string for none. pair holds a space, two digits
// and the terminator.
std::string hexBytes(const std::uint8_t* bytes, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        char pair[4];
        std::snprintf(pair, sizeof(pair), "%s%02x", i == 0 ? "" : " ", bytes[i]);
        out += pair;
    }
    return out;
}

// The return after the switch answers for a value outside the listed enumerators.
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

// A ripDisplacementAt of 0 stands for no RIP-relative operand. Jumps and calls return before it is
// looked at, so a jump through a RIP-relative operand is noted as a jump.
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

// Both separators are accepted because the path the linker wrote may be a Windows one while this
// runs on another system, where std::filesystem does not split at backslashes. "C:\game.pdb" gives
// "game.pdb".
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

namespace {

// The image as a plan reads it: its bytes from the address to the image's end, and the
// function's extent from the unwind table.
class ImageSite final : public intercept::PatchSite {
  public:
    ImageSite(const pe::Image& image, std::uint32_t rva)
        : image_(image), rva_(rva), left_(rva < image.sizeOfImage ? image.sizeOfImage - rva : 0) {}

    // Each read starts at the address, so a longer one holds every shorter one.
    std::span<const std::uint8_t> read(std::size_t wanted) override {
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, left_));
        if (size > bytes_.size()) {
            bytes_.resize(size);
            image_.copy(rva_, size, bytes_.data());
        }
        return {bytes_.data(), size};
    }

    std::optional<std::size_t> functionExtent() override {
        function = pe::functionRangeAt(image_, rva_);
        if (!function) return std::nullopt;
        return function->end - rva_;
    }

    std::optional<pe::FunctionRange> function;  // once the plan has asked

  private:
    const pe::Image& image_;
    std::uint32_t rva_;
    std::uint64_t left_;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace

// The plan the library makes at set-up, over the file's bytes instead of the process's.
PatchFinding planPatch(const pe::Image& image, std::uint32_t rva) {
    PatchFinding finding;
    finding.rva = rva;
    ImageSite site(image, rva);
    const intercept::PatchPlan plan = intercept::planPatch(site);
    const std::span<const std::uint8_t> head = site.read(intercept::kLookAhead);
    std::size_t offset = 0;
    for (std::size_t i = 0;
         i < plan.prologue.count && offset + plan.prologue.instructions[i].length <= head.size();
         ++i) {
        const intercept::Instruction& instruction = plan.prologue.instructions[i];
        finding.moved.push_back({static_cast<std::uint32_t>(rva + offset),
                                 hexBytes(head.data() + offset, instruction.length),
                                 movedNote(instruction)});
        offset += instruction.length;
    }
    finding.covered = plan.prologue.covered;
    finding.function = site.function;
    switch (plan.verdict) {
        case intercept::PatchVerdict::kUnreadable:
            finding.refusal = "the address lies outside the image";
            break;
        case intercept::PatchVerdict::kPrologue:
            finding.refusal = refusalText(plan.prologue.status);
            break;
        case intercept::PatchVerdict::kBranchIntoJump:
            finding.refusal =
                "a branch of the function's body may land inside the bytes the jump overwrites";
            break;
        case intercept::PatchVerdict::kAccepted:
            finding.accepted = true;
            break;
    }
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

// Copies the bytes, since checkFile() takes ownership of its buffer, and leaves the database
// options at their default.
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

}  // namespace mirrel::check

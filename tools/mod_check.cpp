#include "tools/mod_check.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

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
// Pairs of a missing import and an export of the same member name compared, per DLL, in
// search of the closest; past this the rest go unexplained rather than unbounded.
constexpr std::size_t kComparisonLimit = 1 << 16;
constexpr std::uint64_t kDemangleBudget = std::uint64_t{1} << 30;
// Forwarders followed from one import before the tool stops judging it. A cycle is caught
// before this; the bound only keeps a long honest chain from costing without end.
constexpr std::size_t kForwardLimit = 64;
constexpr std::size_t kChainShown = kShownLength;

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Names as a file holds them, whole: views of its bytes, one per place in the file. Each
// place is read once, and all the places read together may hold at most a few times the
// file's bytes, so a table that points many times at one name costs that name once, and
// one that points into a long name at every offset is refused rather than read quadratically.
class Names {
  public:
    explicit Names(pe::Image image) : image_(std::move(image)) {
        budget_ = 2 * std::uint64_t{image_.file.size()} + (std::uint64_t{1} << 20);
    }

    const pe::Image& image() const { return image_; }
    bool exhausted() const { return used_ > budget_; }
    std::uint64_t used() const { return used_; }

    // The NUL-terminated text at `rva`; past the image's end it ends. `fresh` is told
    // whether this place is read for the first time.
    std::string_view at(std::uint64_t rva, bool* fresh = nullptr) {
        const auto it = seen_.find(rva);
        if (fresh != nullptr) *fresh = it == seen_.end();
        if (it != seen_.end()) return it->second;
        const std::string_view name = read(rva);
        used_ += name.size() + 1;
        seen_.emplace(rva, name);
        return name;
    }

  private:
    std::string_view read(std::uint64_t rva) const {
        const format::View bytes = image_.bytesFrom(rva);
        if (bytes.empty()) return {};  // between runs: zeros
        const char* start = reinterpret_cast<const char*>(bytes.data());
        const std::size_t room = bytes.size();
        if (const void* nul = std::memchr(start, 0, room); nul != nullptr) {
            return {start, static_cast<std::size_t>(static_cast<const char*>(nul) - start)};
        }
        const std::uint64_t end = rva + room;
        if (image_.runAt(end) == nullptr) return {start, room};
        // It runs on into bytes from elsewhere in the file: copied, and counted.
        std::string joined(start, room);
        for (std::uint64_t at = end; at < image_.sizeOfImage && joined.size() <= budget_; ++at) {
            const std::uint8_t byte = image_.byteAt(at);
            if (byte == 0) break;
            joined.push_back(static_cast<char>(byte));
        }
        return joined_.emplace_back(std::move(joined));
    }

    pe::Image image_;
    std::unordered_map<std::uint64_t, std::string_view> seen_;
    mutable std::deque<std::string> joined_;
    std::uint64_t budget_ = 0;
    std::uint64_t used_ = 0;
};

std::string overlapError(const Names& names) {
    return "its names overlap: over " + std::to_string(names.used()) +
           " bytes of names in a file of " + std::to_string(names.image().file.size()) +
           " bytes, more than this tool reads";
}

using pe::Import;
using pe::ImportedLibrary;

// One folder, listed once: its regular files by their names in lower case, and apart from
// them its folders, which the loader's search stops at: it tries to open one of the DLL's
// name as the DLL, fails, and looks no further.
struct Folder {
    std::filesystem::path path;
    std::unordered_map<std::string, std::vector<std::string>> byLowerName;
    std::unordered_map<std::string, std::string> foldersByLowerName;

    // Why the folder could not be listed whole, or "".
    std::string list() {
        std::error_code error;
        for (std::filesystem::directory_iterator it(path, error), end; !error && it != end;
             it.increment(error)) {
            std::error_code typeError;
            const bool file = it->is_regular_file(typeError);
            if (!file && !it->is_directory(typeError)) continue;
            // A name the narrow code page cannot spell is none an import table can ask for.
            std::string name;
            try {
                name = it->path().filename().string();
            } catch (const std::system_error&) {
                continue;
            }
            if (file) {
                byLowerName[lower(name)].push_back(std::move(name));
            } else {
                foldersByLowerName.emplace(lower(name), std::move(name));
            }
        }
        // The listing's order is the file system's; the choice below must not be.
        for (auto& [key, files] : byLowerName) std::sort(files.begin(), files.end());
        return error ? error.message() : std::string();
    }
};

struct Found {
    std::string path;
    std::vector<std::string> otherCase;
    bool isFolder = false;
};

// The file of that name in the folder, matched without regard to case as Windows does.
// Only a case-sensitive file system can hold two names that differ in case alone; of those,
// the one spelt as asked is taken (as Wine opens it), else the first in byte order.
std::optional<Found> findIn(const Folder& folder, std::string_view name) {
    const auto it = folder.byLowerName.find(lower(name));
    if (it == folder.byLowerName.end()) {
        const auto sub = folder.foldersByLowerName.find(lower(name));
        if (sub == folder.foldersByLowerName.end()) return std::nullopt;
        return Found{(folder.path / sub->second).string(), {}, true};
    }
    const std::vector<std::string>& files = it->second;
    auto taken = std::find(files.begin(), files.end(), name);
    if (taken == files.end()) taken = files.begin();
    Found found;
    found.path = (folder.path / *taken).string();
    for (auto other = files.begin(); other != files.end(); ++other) {
        if (other != taken) found.otherCase.push_back(*other);
    }
    return found;
}

bool isApiSet(std::string_view name) {
    const std::string l = lower(name);
    return l.rfind("api-ms-win-", 0) == 0 || l.rfind("ext-ms-win-", 0) == 0;
}

std::optional<Version> runtimeMinimum(std::string_view name) {
    const std::string l = lower(name);
    for (const char* runtime : kRuntimeDlls) {
        if (l == runtime) return kRuntimeMinimum;
    }
    return std::nullopt;
}

bool older(const Version& a, const Version& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

// The member's own name and scope as they open a decorated name ("?f@C@"), which an export
// must share to be compared; nothing for names that are not mangled.
std::string_view memberKey(std::string_view name) {
    if (name.empty() || name.front() != '?') return {};
    const std::size_t at = name.find('@');
    return at == std::string_view::npos ? std::string_view() : name.substr(0, at + 1);
}

// One DLL's exports, as the loader looks them up, and the mangled ones by their member's name.
class Exports {
  public:
    explicit Exports(Names& names) : names_(names) {
        const pe::Image& image = names.image();
        if (!image.exports) return;
        const pe::ExportTable& table = *image.exports;
        // Entries past the file's bytes are zero, and all name the text at RVA 0: the first
        // of them stands for the rest, as the first of equal names does.
        std::uint64_t next = 0;
        bool zeroSeen = false;
        std::unordered_set<std::string_view> taken;
        auto add = [&](std::uint32_t nameRva) {
            bool fresh = false;
            const std::string_view name = names.at(nameRva, &fresh);
            // A place read before holds a name already taken.
            if (!fresh || !taken.insert(name).second) return;
            if (const std::string_view key = memberKey(name); !key.empty())
                byMember_[key].push_back(name);
        };
        for (const auto& [first, last] :
             pe::backedEntries(image, table.namesRva, 4, table.nameCount)) {
            if (first > next && !zeroSeen && next < table.nameCount) {
                zeroSeen = true;
                add(0);
            }
            for (std::uint64_t i = std::max(first, next); i < last && !names.exhausted(); ++i) {
                add(pe::exportNameRva(image, i));
            }
            next = std::max(next, last);
        }
        if (!zeroSeen && next < table.nameCount) add(0);
    }

    std::optional<pe::Export> byName(std::string_view name, std::optional<std::uint16_t> hint) {
        return exported(pe::exportByName(names_.image(), name, hint,
                                         [this](std::uint64_t rva) { return names_.at(rva); }));
    }
    std::optional<pe::Export> byOrdinal(std::uint32_t ordinal) const {
        return exported(pe::exportByOrdinal(names_.image(), ordinal));
    }
    const std::vector<std::string_view>* sameMember(std::string_view key) const {
        const auto it = byMember_.find(key);
        return it == byMember_.end() ? nullptr : &it->second;
    }

  private:
    // A forwarder's text whole, as the loader reads it.
    std::optional<pe::Export> exported(const std::optional<pe::ExportSlot>& slot) const {
        if (!slot) return std::nullopt;
        pe::Export found;
        found.rva = slot->rva;
        if (slot->forwards) found.forwarder = std::string(names_.at(slot->rva));
        return found;
    }

    Names& names_;
    std::unordered_map<std::string_view, std::vector<std::string_view>> byMember_;
};

// Mangled names taken apart once each.
// Mangled names taken apart once each. The demangler's time grows with the square of a
// name's length at worst, so each run takes apart names whose squared lengths add up to at
// most kDemangleBudget: 64 of the longest, or a hundred thousand of a hundred bytes.
class Parsed {
  public:
    explicit Parsed(std::uint64_t& budget) : budget_(budget) {}

    // Nothing for a name not taken apart; `spent` is told whether the budget was why.
    const std::optional<demangle::Name>& operator()(std::string_view name, bool* spent = nullptr) {
        const std::optional<demangle::Name>& kNone = none();
        if (spent != nullptr) *spent = false;
        const auto it = cache_.find(name);
        if (it != cache_.end()) return it->second;
        if (name.empty() || name.front() != '?' || demangle::tooLong(name)) return kNone;
        const std::uint64_t cost = std::uint64_t{name.size()} * name.size();
        if (cost > budget_) {
            if (spent != nullptr) *spent = true;
            return kNone;
        }
        budget_ -= cost;
        return cache_.emplace(name, demangle::parse(name)).first->second;
    }

    static const std::optional<demangle::Name>& none() {
        static const std::optional<demangle::Name> kNone;
        return kNone;
    }

  private:
    std::uint64_t& budget_;
    std::unordered_map<std::string_view, std::optional<demangle::Name>> cache_;
};

// The import's undecorated form, or why it has none though it is mangled.
const std::optional<demangle::Name>& takeApart(FunctionFinding& function, Parsed& parsed) {
    bool spent = false;
    const std::optional<demangle::Name>& name = parsed(function.name, &spent);
    if (name) {
        function.demangled = name->full;
    } else if (spent) {
        function.notTakenApart = "the names taken apart before it used up what one run takes apart";
    } else if (!function.name.empty() && function.name.front() == '?' &&
               demangle::tooLong(function.name)) {
        function.notTakenApart = std::to_string(function.name.size()) + " bytes, longer than the " +
                                 std::to_string(demangle::kMaxMangledLength) +
                                 " of any name MSVC decorates";
    }
    return name;
}

void explainMissing(FunctionFinding& function, const Exports& exports, Parsed& parsed,
                    std::size_t& comparisons) {
    const std::optional<demangle::Name>& wanted = takeApart(function, parsed);
    if (!wanted) return;
    const std::vector<std::string_view>* candidates = exports.sameMember(memberKey(function.name));
    if (candidates == nullptr) return;
    std::optional<std::size_t> best;
    for (const std::string_view candidate : *candidates) {
        if (demangle::tooLong(candidate)) continue;
        bool spent = false;
        if (++comparisons > kComparisonLimit) spent = true;
        const std::optional<demangle::Name>& offered =
            spent ? Parsed::none() : parsed(candidate, &spent);
        if (spent) {
            function.closestNotSought = !best;
            return;
        }
        if (!offered || offered->qualifiedName != wanted->qualifiedName) continue;
        std::vector<std::string> differences = demangle::differences(*wanted, *offered);
        if (!best || differences.size() < *best) {
            best = differences.size();
            function.closest = std::string(candidate);
            function.closestDemangled = offered->full;
            function.differences = std::move(differences);
        }
    }
}

FunctionFinding finding(const Import& import) {
    FunctionFinding function;
    function.name = import.name;
    function.ordinal = import.ordinal;
    function.byOrdinal = import.byOrdinal;
    return function;
}

// The file name the loader opens for a DLL name: ".dll" added when the name has no
// extension, then trailing dots and spaces dropped, as the system's path rules drop them.
std::string dllFileName(std::string_view name) {
    std::string file(name);
    if (file.find('.') == std::string::npos) file += ".dll";
    while (!file.empty() && (file.back() == '.' || file.back() == ' ')) file.pop_back();
    return file;
}

// Where a forwarder led.
struct Forwarded {
    bool found = false;
    bool refused = false;
    bool undecided = false;
    std::shared_ptr<const std::string> end;  // why it did not end in code
};

// One DLL read: its names and exports, which views of its bytes point into.
struct Loaded {
    explicit Loaded(pe::Image image)
        : version(pe::fileVersion(image)), names(std::move(image)), exports(names) {}
    std::optional<Version> version;
    Names names;
    Exports exports;
    bool forwardTarget = false;  // kept for later imports: forwarders tend to meet in a few
};

// The folders searched and the DLLs read from them, each read once.
class Dlls {
  public:
    struct Located {
        std::string path;
        std::string folder;
        std::vector<std::string> otherCase;
        bool isFolder = false;  // a folder of the DLL's name, where the loader's search ends
    };

    Dlls(const std::vector<Folder>& folders, const ImageReader& read, bool firstIsGame)
        : folders_(folders), read_(read), firstIsGame_(firstIsGame) {}

    std::optional<Located> locate(std::string_view name) const {
        const std::string file = dllFileName(name);
        if (file.empty()) return std::nullopt;
        for (std::size_t i = 0; i < folders_.size(); ++i) {
            if (std::optional<Found> found = findIn(folders_[i], file)) {
                return Located{std::move(found->path),
                               folderLabel(i, folders_.size(), firstIsGame_),
                               std::move(found->otherCase), found->isFolder};
            }
        }
        return std::nullopt;
    }

    // The DLL at `path`, or null with `error` saying why it cannot be read.
    Loaded* load(const std::string& path, std::string& error) {
        if (const auto it = loaded_.find(path); it != loaded_.end()) return it->second.get();
        if (const auto it = failed_.find(path); it != failed_.end()) {
            error = it->second;
            return nullptr;
        }
        pe::ReadResult read = read_(path);
        if (!read.value) {
            error = read.error;
            failed_.emplace(path, read.error);
            return nullptr;
        }
        auto loaded = std::make_unique<Loaded>(std::move(*read.value));
        if (loaded->names.exhausted()) {
            error = path + ": " + overlapError(loaded->names);
            failed_.emplace(path, error);
            return nullptr;
        }
        return loaded_.emplace(path, std::move(loaded)).first->second.get();
    }

    // What no forwarder reached is not kept past its own imports.
    void release() {
        for (auto it = loaded_.begin(); it != loaded_.end();) {
            it = it->second->forwardTarget ? std::next(it) : loaded_.erase(it);
        }
    }

    std::map<std::string, Forwarded> forwards;  // by the forwarder's text

    static std::string folderLabel(std::size_t i, std::size_t count, bool firstIsGame) {
        if (i > 0) return "search folder " + std::to_string(i);
        return firstIsGame || count > 1 ? "game folder" : "search folder";
    }

  private:
    const std::vector<Folder>& folders_;
    const ImageReader& read_;
    bool firstIsGame_;
    std::map<std::string, std::unique_ptr<Loaded>> loaded_;
    std::map<std::string, std::string> failed_;
};

std::string folderError(const std::string& path) {
    return path + ": a folder, not a DLL: the loader's search stops at it and fails";
}

// The ordinal a forwarder's "#N" asks for: its decimal digits; none, or too many, ask for
// nothing that exists.
std::optional<std::uint32_t> forwardedOrdinal(std::string_view digits) {
    std::uint64_t value = 0;
    std::size_t used = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') break;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xFFFFFFFF) return std::nullopt;
        ++used;
    }
    if (used == 0) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// Follows a forwarded export, hop by hop, as the loader does (each hop's DLL searched like an
// import's, its name by binary search alone), until code, a miss, a cycle or the bound. A
// forwarder back to the export it starts from is caught one hop later, as a cycle.
Forwarded follow(const std::string& first, Dlls& dlls) {
    Forwarded function;
    auto end = [&function](std::string text) {
        function.end = std::make_shared<const std::string>(std::move(text));
        return function;
    };
    std::set<std::pair<std::string, std::string>> seen;
    std::string forward = first;
    std::string chain = shown(forward);
    for (std::size_t hops = 1;; ++hops) {
        const std::size_t dot = forward.rfind('.');
        if (dot == std::string::npos) {
            return end("forwarded to " + chain + ", which names no DLL");
        }
        const std::string module = forward.substr(0, dot);
        const std::string name = forward.substr(dot + 1);
        const std::optional<Dlls::Located> located = dlls.locate(module);
        if (!located) {
            const std::string file = dllFileName(module);
            if (isApiSet(file)) {
                function.undecided = true;
                return end("forwarded to " + chain + ": " + shown(file) +
                           " is an API set with no file in the folders searched, which this tool "
                           "cannot resolve");
            }
            return end("forwarded to " + chain + ", and " + shown(file) +
                       " is in no folder searched");
        }
        std::string error = located->isFolder ? folderError(located->path) : std::string();
        Loaded* next = error.empty() ? dlls.load(located->path, error) : nullptr;
        if (next == nullptr) {
            function.undecided = true;
            return end("forwarded to " + chain + ", and that DLL is unreadable: " + error);
        }
        next->forwardTarget = true;
        const bool byOrdinal = !name.empty() && name.front() == '#';
        if (!seen.emplace(located->path, byOrdinal ? "#" + name.substr(1) : "=" + name).second) {
            function.refused = true;
            return end("forwarded to " + chain +
                       ": a cycle, which the loader follows until its stack overflows");
        }
        if (hops > kForwardLimit) {
            function.undecided = true;
            return end("forwarded more than " + std::to_string(kForwardLimit) +
                       " times, not followed further: " + chain);
        }
        std::optional<pe::Export> target;
        if (!byOrdinal) {
            target = next->exports.byName(name, std::nullopt);
        } else if (const std::optional<std::uint32_t> ordinal = forwardedOrdinal(name.substr(1))) {
            target = next->exports.byOrdinal(*ordinal);
        }
        if (!target) {
            return end("forwarded to " + chain + ", which " + located->path + " does not export");
        }
        if (!target->forwarder) {
            function.found = true;
            return function;
        }
        forward = *target->forwarder;
        // Said in full up to one long name's length; a long chain's middle says nothing more.
        if (chain.size() < kChainShown) {
            chain += " -> " + shown(forward);
        } else if (chain.compare(chain.size() - 8, 8, " -> ... ") != 0) {
            chain += " -> ... ";
        }
    }
}

void resolve(LibraryFinding& library, Loaded& dll, const std::vector<Import>& imports, Dlls& dlls,
             std::uint64_t& demangleBudget) {
    Parsed parsed(demangleBudget);
    std::size_t comparisons = 0;
    for (const Import& import : imports) {
        FunctionFinding& function = library.functions.emplace_back(finding(import));
        const std::optional<pe::Export> target =
            import.byOrdinal ? dll.exports.byOrdinal(import.ordinal)
                             : dll.exports.byName(import.name, import.ordinal);
        if (!target) {
            if (!import.byOrdinal) explainMissing(function, dll.exports, parsed, comparisons);
            continue;
        }
        function.forwarder = target->forwarder;
        if (!function.forwarder) {
            function.found = true;
            continue;
        }
        // Where a forwarder leads does not hang on who asks: each is followed once a run.
        auto [it, fresh] = dlls.forwards.try_emplace(*function.forwarder);
        if (fresh) it->second = follow(*function.forwarder, dlls);
        function.found = it->second.found;
        function.refused = it->second.refused;
        function.undecided = it->second.undecided;
        function.forwardEnd = it->second.end;
    }
}

}  // namespace

std::string versionText(const Version& version) {
    return std::to_string(version[0]) + "." + std::to_string(version[1]) + "." +
           std::to_string(version[2]) + "." + std::to_string(version[3]);
}

bool LibraryFinding::tooOld() const {
    return version && minimum && older(*version, *minimum);
}

bool LibraryFinding::resolved() const {
    if (!path || !error.empty()) return false;
    return std::all_of(functions.begin(), functions.end(),
                       [](const FunctionFinding& f) { return f.found; });
}

bool Report::undecided() const {
    return std::any_of(libraries.begin(), libraries.end(), [](const LibraryFinding& library) {
        return library.apiSet || std::any_of(library.functions.begin(), library.functions.end(),
                                             [](const FunctionFinding& f) { return f.undecided; });
    });
}

int Report::exitCode() const {
    if (!error.empty() || !folderErrors.empty()) return 2;
    if (undecided()) return 2;
    bool missing = false;
    for (const LibraryFinding& library : libraries) {
        if (!library.error.empty()) return 2;
        if (!library.resolved()) missing = true;
        if (library.tooOld()) missing = true;
    }
    return missing ? 1 : 0;
}

Report checkMod(const std::string& mod, const std::vector<std::string>& folders,
                const ImageReader& read, bool gameGiven) {
    Report report;
    report.file = mod;
    report.folders = folders;
    report.firstIsGame = gameGiven || folders.size() > 1;
    // A folder misspelt or unreadable would turn every DLL in it into a missing one: a wrong
    // verdict. Each is listed once, however many DLLs are looked for.
    std::vector<Folder> listed;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        std::error_code error;
        const auto status = std::filesystem::status(folders[i], error);
        const std::string label = Dlls::folderLabel(i, folders.size(), gameGiven);
        const std::string which = (i == 0 ? "the " : "") + label + " ";
        if (!std::filesystem::exists(status)) {
            report.folderErrors.push_back(which + folders[i] + ": no such folder");
        } else if (!std::filesystem::is_directory(status)) {
            report.folderErrors.push_back(which + folders[i] + ": not a folder");
        } else if (const std::string why = listed.emplace_back(Folder{folders[i], {}, {}}).list();
                   !why.empty()) {
            report.folderErrors.push_back(which + folders[i] + ": cannot be listed: " + why);
        }
    }
    if (!report.folderErrors.empty()) return report;
    pe::ReadResult modImage = read(mod);
    if (!modImage.value) {
        report.error = modImage.error;
        return report;
    }
    auto names = std::make_shared<Names>(std::move(*modImage.value));
    report.names = names;
    pe::Result<std::vector<ImportedLibrary>> imported = pe::readImports(
        names->image(), [&names](std::uint64_t rva) { return names->at(rva); },
        [&names] { return names->exhausted(); });
    if (imported.value && names->exhausted()) imported = {std::nullopt, overlapError(*names)};
    if (!imported.value) {
        report.error = mod + ": " + imported.error;
        return report;
    }
    const std::vector<ImportedLibrary>& imports = *imported.value;
    Dlls dlls(listed, read, gameGiven);
    std::uint64_t demangleBudget = kDemangleBudget;
    for (const ImportedLibrary& imported : imports) {
        LibraryFinding& library = report.libraries.emplace_back();
        library.name = imported.name;
        library.minimum = runtimeMinimum(dllFileName(imported.name));
        if (std::optional<Dlls::Located> found = dlls.locate(imported.name)) {
            library.path = std::move(found->path);
            library.folder = std::move(found->folder);
            library.sameNameOtherCase = std::move(found->otherCase);
            if (found->isFolder) library.error = folderError(*library.path);
        }
        Loaded* dll = nullptr;
        if (library.path && library.error.empty()) {
            dll = dlls.load(*library.path, library.error);
        } else {
            library.apiSet = isApiSet(dllFileName(imported.name));
        }
        if (dll == nullptr) {
            // Nothing to look in: each import listed as not found. An API set's are not
            // taken apart: they are not judged missing.
            Parsed parsed(demangleBudget);
            for (const Import& import : imported.functions) {
                FunctionFinding& function = library.functions.emplace_back(finding(import));
                if (!library.apiSet && !import.byOrdinal) takeApart(function, parsed);
            }
            continue;
        }
        library.version = dll->version;
        library.hasVersionResource = library.version.has_value();
        resolve(library, *dll, imported.functions, dlls, demangleBudget);
        dlls.release();
    }
    return report;
}

}  // namespace mirrel::modcheck

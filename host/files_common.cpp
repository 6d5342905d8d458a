#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <random>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "host/files.h"
#include "host/files_internal.h"

namespace host {

namespace {

std::atomic<ReplaceSeam> replaceSeam{nullptr};

constexpr std::size_t kRandomDigits = 16;

std::string hexDigits(std::uint64_t bits) {
    std::string text(kRandomDigits, '0');
    for (std::size_t i = kRandomDigits; i-- > 0; bits >>= 4)
        text[i] = "0123456789abcdef"[bits & 15];
    return text;
}

std::string randomPart() {
    std::uint64_t bits = 0;
    try {
        std::random_device device;
        bits = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    } catch (...) {
        // No source of the system's: the clock and the counter below keep names apart.
    }
    static std::atomic<std::uint64_t> counter{0};
    bits ^= static_cast<std::uint64_t>(
                std::chrono::high_resolution_clock::now().time_since_epoch().count()) *
                0x9E3779B97F4A7C15u +
            counter.fetch_add(1);
    return hexDigits(bits);
}

bool isLowerHex(std::string_view text) {
    return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The process id in "<id>.<16 random hex digits>", written exactly as the names above are:
// decimal without sign or leading zero, then lowercase digits. Nothing for any other name.
bool parseOwner(std::string_view middle, std::uint64_t& owner) {
    // The shortest valid text has 18 characters: one id digit, the dot and 16 hex digits. For
    // "4321.0123456789abcdef", 21 long, the dot is expected at index 4, and dropping 17 characters
    // leaves "4321". An id too large for 64 bits fails in from_chars.
    if (middle.size() < kRandomDigits + 2 || middle[middle.size() - kRandomDigits - 1] != '.' ||
        !isLowerHex(middle.substr(middle.size() - kRandomDigits)))
        return false;
    middle.remove_suffix(kRandomDigits + 1);
    if (middle.front() < '1' || middle.front() > '9') return false;
    const auto parsed = std::from_chars(middle.data(), middle.data() + middle.size(), owner);
    return parsed.ec == std::errc() && parsed.ptr == middle.data() + middle.size();
}

struct Leftover {
    std::filesystem::path path;
    std::uint64_t fileId = 0;  // recorded in an aside's name
};

// Entries beside `path` named "<its name>.<process id>.<16 hex digits><suffix>" (with
// ".<16 hex digits>" of a file id before the suffix, when `withFileId`) whose process no
// longer runs (or is this one, when `ownToo`).
std::vector<Leftover> leftoversOf(const std::string& path, std::string_view suffix, bool ownToo,
                                  bool withFileId) {
    namespace fs = std::filesystem;
    const fs::path target(path);
    const std::string prefix = target.filename().string() + ".";
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");

    std::vector<Leftover> found;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= prefix.size() + suffix.size() ||
            name.compare(0, prefix.size(), prefix) != 0 || !name.ends_with(suffix))
            continue;
        std::string_view middle = std::string_view(name).substr(
            prefix.size(), name.size() - prefix.size() - suffix.size());
        std::uint64_t fileId = 0;
        if (withFileId) {
            if (middle.size() < kRandomDigits + 1 ||
                middle[middle.size() - kRandomDigits - 1] != '.')
                continue;
            const std::string_view digits = middle.substr(middle.size() - kRandomDigits);
            if (!isLowerHex(digits)) continue;
            std::from_chars(digits.data(), digits.data() + digits.size(), fileId, 16);
            middle.remove_suffix(kRandomDigits + 1);
        }
        std::uint64_t owner = 0;
        if (!parseOwner(middle, owner)) continue;
        if (owner == detail::currentProcessId() ? !ownToo : detail::processIsAlive(owner)) continue;
        found.push_back({folder / name, fileId});
    }
    return found;
}

}  // namespace

void setReplaceSeamForTesting(ReplaceSeam seam) {
    replaceSeam.store(seam);
}

namespace detail {

void runReplaceSeam(ReplaceStep step, const std::string& temporaryPath,
                    const std::string& targetPath) {
    // Loaded once, so the pointer tested is the pointer called even if another thread changes it.
    if (const ReplaceSeam seam = replaceSeam.load()) seam(step, temporaryPath, targetPath);
}

std::string temporaryPathFor(const std::string& path) {
    return path + "." + std::to_string(currentProcessId()) + "." + randomPart() + ".tmp";
}

std::string asidePathFor(const std::string& path, std::uint64_t fileId) {
    return path + "." + std::to_string(currentProcessId()) + "." + randomPart() + "." +
           hexDigits(fileId) + ".aside";
}

void removeStaleTemporaries(const std::string& path) {
    for (const Leftover& leftover : leftoversOf(path, ".tmp", true, false))
        removeOwnTemporary(leftover.path.string());
}

}  // namespace detail

void finishInterruptedMoves(const std::string& path, const std::string& destination) {
    const std::vector<Leftover> asides = leftoversOf(path, ".aside", false, true);
    if (asides.empty()) return;
    struct Found {
        std::filesystem::file_time_type written;
        std::string path;
        std::uint64_t fileId;
        bool meant;  // the very file its move was for, not one put at the path meanwhile
    };
    // Oldest first, so the newest is the one that ends up at the path or as the backup.
    std::vector<Found> byAge;
    for (const Leftover& aside : asides) {
        std::error_code error;
        std::uint64_t id = 0;
        const bool meant = detail::fileIdAt(aside.path.string(), id) && id == aside.fileId;
        byAge.push_back({std::filesystem::last_write_time(aside.path, error), aside.path.string(),
                         aside.fileId, meant});
    }
    std::sort(byAge.begin(), byAge.end(), [](const Found& a, const Found& b) {
        return a.written < b.written || (a.written == b.written && a.path < b.path);
    });
    if (detail::restoreOwnFile(byAge.back().path, path)) byAge.pop_back();
    for (const Found& aside : byAge) {
        if (aside.meant) {
            detail::backUpOwnFile(aside.path, destination, aside.fileId);
        } else {
            // Another game's file, taken by mistake: a newer one stands at the path, whose
            // rename would have replaced it, and it must never take the user's backup.
            detail::removeOwnFileOtherThan(aside.path, aside.fileId);
        }
    }
}

}  // namespace host

#include <atomic>
#include <charconv>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "host/files.h"
#include "host/files_internal.h"

namespace host {

namespace {
std::atomic<ReplaceSeam> replaceSeam{nullptr};
}

void setReplaceSeamForTesting(ReplaceSeam seam) {
    replaceSeam.store(seam);
}

namespace detail {

void runReplaceSeam(const std::string& temporaryPath, const std::string& targetPath) {
    if (const ReplaceSeam seam = replaceSeam.load()) seam(temporaryPath, targetPath);
}

std::string temporaryPathFor(const std::string& path) {
    return path + "." + std::to_string(currentProcessId()) + ".tmp";
}

void removeStaleTemporaries(const std::string& path) {
    namespace fs = std::filesystem;
    const fs::path target(path);
    const std::string prefix = target.filename().string() + ".";
    constexpr std::string_view kSuffix = ".tmp";
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");

    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= prefix.size() + kSuffix.size() ||
            name.compare(0, prefix.size(), prefix) != 0 || !name.ends_with(kSuffix))
            continue;
        const std::string_view digits(name.data() + prefix.size(),
                                      name.size() - prefix.size() - kSuffix.size());
        std::uint64_t owner = 0;
        const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), owner);
        if (parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size()) continue;
        if (owner == currentProcessId() || processIsAlive(owner)) continue;
        std::error_code ignored;
        fs::remove(it->path(), ignored);
    }
}

}  // namespace detail
}  // namespace host

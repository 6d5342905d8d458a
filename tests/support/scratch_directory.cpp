/*
 * Gives a test a working directory of its own and reads and writes files without line-end
 * translation. The constructor remembers the current directory before it enters the new one, and
 * the destructor returns there before deleting. The working directory belongs to the whole
 * process, so scopes that overlap must nest.
 */
#include "tests/support/scratch_directory.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

namespace mirrel::test {

namespace {

std::filesystem::path makeUniqueDirectory() {
    static std::atomic<unsigned> counter{0};
#if defined(_WIN32)
    const auto pid = _getpid();
#else
    const auto pid = getpid();
#endif
    const auto base = std::filesystem::temp_directory_path();
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::ostringstream name;
        // The process id separates concurrent test programs; the counter separates directories
        // made within one process, even at the same clock reading.
        name << "mirrel-test-" << pid << '-' << stamp << '-' << counter++;
        const auto candidate = base / name.str();
        // False means the name already exists, so the next attempt takes a new counter value;
        // other failures throw.
        if (std::filesystem::create_directory(candidate)) return candidate;
    }
    throw std::runtime_error("cannot create a scratch directory");
}

}  // namespace

ScratchDirectory::ScratchDirectory()
    : previous_(std::filesystem::current_path()), path_(makeUniqueDirectory()) {
    std::filesystem::current_path(path_);
}

ScratchDirectory::~ScratchDirectory() {
    std::error_code ignored;
    // Leaves first, since Windows refuses to remove a process's current directory.
    std::filesystem::current_path(previous_, ignored);
    // Read-only files left by a test must not keep the directory from going.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(path_, ignored);
}

void writeBytes(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream << bytes;
    if (!stream) throw std::runtime_error("cannot write " + file.string());
}

std::optional<std::string> readBytes(const std::filesystem::path& file) {
    // Checked before opening because Linux can open a directory as a stream; an empty file still
    // yields an empty string.
    if (!std::filesystem::is_regular_file(file)) return std::nullopt;
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

}  // namespace mirrel::test

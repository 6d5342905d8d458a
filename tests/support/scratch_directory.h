// A private, empty working directory for one test, and byte-exact file helpers.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace mirrel::test {

// Creates a fresh directory under the system's temporary folder, makes it the current
// directory, and on destruction goes back and removes it with everything inside.
class ScratchDirectory {
  public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};

void writeBytes(const std::filesystem::path& file, const std::string& bytes);
// Nothing when the file cannot be opened (missing, or a directory).
std::optional<std::string> readBytes(const std::filesystem::path& file);

}  // namespace mirrel::test

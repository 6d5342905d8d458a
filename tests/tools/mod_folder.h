// A folder of generated DLLs for the import check's tests, and the check run on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mod_images.h"
#include "tools/mod_check.h"
#include "tools/pe_image.h"

namespace mod_folder {

namespace fs = std::filesystem;
using mirrel::modcheck::Report;

// A folder of its own for each test, removed after it.
class Folder {
  public:
    Folder() {
        static std::atomic<int> counter{0};
        path_ =
            fs::temp_directory_path() / ("mirrel-mod-check-" + std::to_string(counter++) + "-" +
                                         std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    std::string path() const { return path_.string(); }
    std::string put(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        std::ofstream out(path_ / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        return (path_ / name).string();
    }

  private:
    fs::path path_;
};

inline mirrel::pe::ReadResult readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    if (!in && !in.eof()) return {std::nullopt, path + ": cannot read the file"};
    mirrel::pe::ReadResult read = mirrel::pe::readImage(std::move(bytes));
    if (!read.value) read.error = path + ": " + read.error;
    return read;
}

// The mod importing `libraries`, checked against the DLLs of one folder.
inline Report check(const Folder& folder, const std::vector<mod_images::Library>& libraries) {
    const std::string mod = folder.put("mod.dll", mod_images::mod(libraries));
    return mirrel::modcheck::checkMod(mod, {folder.path()}, readFile);
}

}  // namespace mod_folder

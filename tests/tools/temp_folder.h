// A folder of the tests' own under the system's temporary folder, removed with all it holds.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

namespace test_support {

struct TempFolder {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("mirrel-test-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    TempFolder() { std::filesystem::create_directories(path); }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
};

}  // namespace test_support

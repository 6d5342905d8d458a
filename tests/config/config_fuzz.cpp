// Any bytes as the configuration file: the start-up step must neither crash nor throw,
// and must leave the file either as it was or holding exactly the two numbers, matching
// the document it returns; a copy it keeps aside holds exactly the bytes it was given.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "config/config_step.h"

namespace {

namespace fs = std::filesystem;

const fs::path kFile = fs::path("config") / "MirrelGorvan.cfg";
const fs::path kBackup = fs::path("config") / "MirrelGorvan.cfg.bak";

void fail(const char* why, const std::string& detail) {
    std::fprintf(stderr, "config fuzz: %s: %s\n", why, detail.c_str());
    std::abort();
}

struct Workspace {
    fs::path directory;
    Workspace() {
        // Every run flushes the file to disk; in memory that costs nothing, so the runs
        // measure the store rather than the disk.
        const bool inMemory = fs::is_directory("/dev/shm");
        std::string pattern =
            std::string(inMemory ? "/dev/shm" : "/tmp") + "/mirrel-config-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) fail("mkdtemp", pattern);
        directory = pattern;
        fs::current_path(directory);
        fs::create_directory("config");
    }
    ~Workspace() {
        std::error_code ignored;
        fs::remove_all(directory, ignored);
    }
};

std::string readFile(const fs::path& file = kFile) {
    std::ifstream stream(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

bool holdsExactlyTheTwoNumbers(const nlohmann::json& value) {
    return value.is_object() && value.size() == 2 && value.contains("Mirrel percentage") &&
           value.contains("Gorvan percentage") && value["Mirrel percentage"].is_number() &&
           value["Gorvan percentage"].is_number();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Workspace workspace;
    const std::string input(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream stream(kFile, std::ios::binary | std::ios::trunc);
        stream << input;
    }
    std::error_code ignored;
    fs::remove(kBackup, ignored);

    nlohmann::json document;
    try {
        document = mirrel::runConfigurationStep();
    } catch (const std::exception& e) {
        fail("the step threw", e.what());
    }
    if (!holdsExactlyTheTwoNumbers(document)) fail("document", document.dump());

    // A copy is only ever of what the user had.
    if (fs::exists(kBackup) && readFile(kBackup) != input) fail("copy differs", readFile(kBackup));

    const std::string written = readFile();
    if (written == input) return 0;
    nlohmann::json reread;
    try {
        reread = nlohmann::json::parse(written);
    } catch (const nlohmann::json::exception&) {
        fail("file does not parse", written);
    }
    if (!holdsExactlyTheTwoNumbers(reread)) fail("file", written);
    if (reread.dump() != document.dump()) fail("file differs from document", written);
    if (written != document.dump(4)) fail("file not in the layout", written);
    return 0;
}

// mirrel-check [--json] GAME.exe: would the module find what it needs in this game build?
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "tools/check.h"

namespace {

// A file larger than twice what the tool maps is no game executable it can judge.
constexpr std::uint64_t kFileLimit = 2 * mirrel::pe::kMapLimit;
// Enough for the DOS header and the PE signature of every ordinary image.
constexpr std::uint64_t kHeadBytes = 4096;

int usage() {
    std::fputs(
        "usage: mirrel-check [--json] GAME.exe\n"
        "Reports whether the module would find its two engine-table patterns and the\n"
        "game's two sprint functions in a 64-bit Windows executable. Exit status: 0 all\n"
        "found, 1 something missing, 2 not a readable 64-bit PE image (or no regular file).\n",
        stderr);
    return 2;
}

mirrel::check::Outcome refused(const std::string& path, const std::string& why) {
    mirrel::check::Outcome outcome;
    outcome.error = path + ": " + why;
    return outcome;
}

mirrel::check::Outcome read(const std::string& path) {
    // Asked before opening: opening a FIFO for reading waits for a writer, and a folder or
    // a device has no size to judge.
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status)) return refused(path, "cannot open the file");
    if (!std::filesystem::is_regular_file(status)) return refused(path, "not a regular file");
    std::ifstream stream(path, std::ios::binary | std::ios::ate);
    if (!stream) return refused(path, "cannot open the file");
    const auto size = static_cast<std::uint64_t>(stream.tellg());
    stream.seekg(0);
    // The headers first: most files that are no image say so in their first bytes.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min(size, kHeadBytes)));
    if (!stream.read(reinterpret_cast<char*>(bytes.data()),
                     static_cast<std::streamsize>(bytes.size()))) {
        return refused(path, "cannot read the file");
    }
    if (const std::string why = mirrel::pe::signatureError(bytes.data(), bytes.size(), size);
        !why.empty()) {
        return refused(path, "not a readable 64-bit PE image: " + why);
    }
    if (size > kFileLimit) {
        return refused(
            path, "larger than the " + std::to_string(kFileLimit >> 20) + " MiB this tool reads");
    }
    const std::size_t head = bytes.size();
    bytes.resize(static_cast<std::size_t>(size));
    if (!stream.read(reinterpret_cast<char*>(bytes.data() + head),
                     static_cast<std::streamsize>(bytes.size() - head))) {
        return refused(path, "cannot read the file");
    }
    return mirrel::check::checkFile(std::move(bytes), path);
}

void emit(const mirrel::check::Outcome& outcome, bool asJson) {
    if (asJson) {
        const std::string text = mirrel::check::json(outcome).dump(
            2, ' ', false, nlohmann::json::error_handler_t::replace);
        std::fputs((text + "\n").c_str(), stdout);
    } else {
        std::fputs(mirrel::check::text(outcome).c_str(), outcome.report ? stdout : stderr);
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool asJson = false;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--json") {
            asJson = true;
        } else if (argument == "--help" || argument == "-h" || !path.empty()) {
            return usage();
        } else {
            path = argument;
        }
    }
    if (path.empty()) return usage();

    const mirrel::check::Outcome outcome = read(path);
    emit(outcome, asJson);
    return outcome.exitCode();
}

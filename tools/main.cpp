// mirrel-check [--json] GAME.exe: would the module find what it needs in this game build?
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "tools/check.h"

namespace {

// A file larger than twice what the tool maps is no game executable it can judge.
constexpr std::uint64_t kFileLimit = 2 * mirrel::pe::kMapLimit;

int usage() {
    std::fputs(
        "usage: mirrel-check [--json] GAME.exe\n"
        "Reports whether the module would find its two engine-table patterns and the\n"
        "game's two sprint functions in a 64-bit Windows executable. Exit status: 0 all\n"
        "found, 1 something missing, 2 not a readable 64-bit PE image.\n",
        stderr);
    return 2;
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

    mirrel::check::Outcome outcome;
    std::ifstream stream(path, std::ios::binary | std::ios::ate);
    if (!stream) {
        outcome.error = path + ": cannot open the file";
    } else {
        const auto size = static_cast<std::uint64_t>(stream.tellg());
        if (size > kFileLimit) {
            outcome.error = path + ": larger than the " + std::to_string(kFileLimit >> 20) +
                            " MiB this tool reads";
        } else {
            std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
            stream.seekg(0);
            if (!stream.read(reinterpret_cast<char*>(bytes.data()),
                             static_cast<std::streamsize>(bytes.size()))) {
                outcome.error = path + ": cannot read the file";
            } else {
                outcome = mirrel::check::checkBytes(bytes.data(), bytes.size(), path);
            }
        }
    }
    emit(outcome, asJson);
    return outcome.exitCode();
}

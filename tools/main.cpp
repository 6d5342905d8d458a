// mirrel-check [--json] [--pdb FILE] GAME.exe
// mirrel-check [--json] [GAME.exe] --mod MOD.dll [--search DIR]...
// mirrel-check --file-version FILE.dll
// mirrel-check --help | --version
// Would the module find what it needs in this game build, and would a mod DLL load?
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "host/version.h"
#include "tools/check.h"
#include "tools/mod_check.h"

namespace {

// A file larger than twice what the tool maps is no game executable it can judge.
constexpr std::uint64_t kFileLimit = 2 * mirrel::pe::kMapLimit;
// Enough for the DOS header and the PE signature of every ordinary image.
constexpr std::uint64_t kHeadBytes = 4096;

constexpr const char* kUsage =
    "usage: mirrel-check [--json] [--pdb FILE] GAME.exe\n"
    "       mirrel-check [--json] [GAME.exe] --mod MOD.dll [--search DIR]...\n"
    "       mirrel-check --file-version FILE.dll\n"
    "       mirrel-check --help | --version\n"
    "Reports whether the module would find its two engine-table patterns and the\n"
    "game's two sprint functions in a 64-bit Windows executable (through its exports or\n"
    "its program database, which --pdb names or which is looked for where the symbol\n"
    "service looks), and whether it could patch them. With --mod, resolves every import\n"
    "of a mod DLL as the Windows loader does: in the game's folder (GAME.exe's, or the\n"
    "first --search) first, then in each --search folder. Exit status: 0 all found,\n"
    "1 something missing, 2 a file unreadable or damaged, or a usage error.\n"
    "--file-version prints the file version of a PE file's version resource; exit status 1\n"
    "when it has none.\n";

// A usage error: what is wrong, then the usage, on standard error.
int usage(const std::string& why) {
    std::fprintf(stderr, "mirrel-check: %s\n%s", why.c_str(), kUsage);
    return 2;
}

// The PE file at `path`, read within the tool's limits.
mirrel::pe::ReadResult readPe(const std::string& path) {
    auto refused = [&path](const std::string& why) {
        return mirrel::pe::ReadResult{std::nullopt, path + ": " + why};
    };
    // Asked before opening: opening a FIFO for reading waits for a writer, and a folder or
    // a device has no size to judge.
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status)) return refused("cannot open the file");
    if (!std::filesystem::is_regular_file(status)) return refused("not a regular file");
    std::ifstream stream(path, std::ios::binary | std::ios::ate);
    if (!stream) return refused("cannot open the file");
    const auto size = static_cast<std::uint64_t>(stream.tellg());
    stream.seekg(0);
    // The headers first: most files that are no image say so in their first bytes.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min(size, kHeadBytes)));
    if (!stream.read(reinterpret_cast<char*>(bytes.data()),
                     static_cast<std::streamsize>(bytes.size()))) {
        return refused("cannot read the file");
    }
    if (const auto signature = mirrel::pe::peSignature(bytes.data(), bytes.size(), size);
        !signature.value) {
        return refused("not a readable 64-bit PE image: " + signature.error);
    }
    if (size > kFileLimit) {
        return refused("larger than the " + std::to_string(kFileLimit >> 20) +
                       " MiB this tool reads");
    }
    const std::size_t head = bytes.size();
    bytes.resize(static_cast<std::size_t>(size));
    if (!stream.read(reinterpret_cast<char*>(bytes.data() + head),
                     static_cast<std::streamsize>(bytes.size() - head))) {
        return refused("cannot read the file");
    }
    mirrel::pe::ReadResult read = mirrel::pe::readImage(std::move(bytes));
    if (!read.value) read.error = path + ": not a readable 64-bit PE image: " + read.error;
    return read;
}

void print(const std::string& text, bool toError) {
    std::fputs(text.c_str(), toError ? stderr : stdout);
}

// The four numbers of FILE's version resource, as the module's runtime check reads them.
int printFileVersion(const std::string& path) {
    const mirrel::pe::ReadResult read = readPe(path);
    if (!read.value) {
        print(read.error + "\n", true);
        return 2;
    }
    const auto version = mirrel::pe::fileVersion(*read.value);
    if (!version) {
        print(path + ": no version resource\n", true);
        return 1;
    }
    std::printf("%u.%u.%u.%u\n", unsigned{(*version)[0]}, unsigned{(*version)[1]},
                unsigned{(*version)[2]}, unsigned{(*version)[3]});
    return 0;
}

int run(int argc, char** argv) {
    // Alone: it answers one question about one file.
    if (argc >= 2 && std::string_view(argv[1]) == "--file-version") {
        if (argc != 3) return usage("--file-version takes one file and nothing else");
        return printFileVersion(argv[2]);
    }
    bool asJson = false;
    std::string game;
    std::optional<std::string> pdb, mod;
    std::vector<std::string> folders;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        auto value = [&](std::optional<std::string>& into) {
            if (i + 1 >= argc || into) return false;
            into = argv[++i];
            return true;
        };
        if (argument == "--json") {
            asJson = true;
        } else if (argument == "--pdb") {
            if (!value(pdb)) return usage("--pdb takes one file");
        } else if (argument == "--mod") {
            if (!value(mod)) return usage("--mod takes one file");
        } else if (argument == "--search") {
            if (i + 1 >= argc) return usage("--search takes a folder");
            folders.emplace_back(argv[++i]);
        } else if (argument == "--help" || argument == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (argument == "--version") {
            std::printf("mirrel-check %s\n", mirrel::kProjectVersion);
            return 0;
        } else if (argument.size() > 1 && argument[0] == '-') {
            return usage("unknown option '" + std::string(argument) + "'");
        } else if (!game.empty()) {
            return usage("a second GAME.exe '" + std::string(argument) + "' (after '" + game +
                         "'): one executable is checked at a time");
        } else {
            game = argument;
        }
    }
    if (game.empty() && !mod) return usage("no GAME.exe and no --mod given");
    if (!mod && !folders.empty()) return usage("--search goes with --mod");
    if (mod && pdb && game.empty()) return usage("--pdb goes with GAME.exe");
    if (mod && game.empty() && folders.empty()) return usage("--mod needs GAME.exe or --search");

    int status = 0;
    nlohmann::json combined;
    if (!game.empty()) {
        mirrel::check::Outcome outcome;
        mirrel::pe::ReadResult read = readPe(game);
        if (read.value) {
            mirrel::check::DatabaseOptions database;
            database.look = true;
            database.executablePath = game;
            database.given = pdb;
            outcome.report = mirrel::check::checkImage(*read.value, game, database);
        } else {
            outcome.error = read.error;
        }
        status = outcome.exitCode();
        if (asJson) {
            combined = mirrel::check::json(outcome);
        } else {
            print(mirrel::check::text(outcome), !outcome.report);
        }
    }
    if (mod) {
        std::vector<std::string> order;
        if (!game.empty()) {
            const std::filesystem::path folder = std::filesystem::path(game).parent_path();
            order.push_back(folder.empty() ? "." : folder.string());
        }
        order.insert(order.end(), folders.begin(), folders.end());
        const mirrel::modcheck::Report report =
            mirrel::modcheck::checkMod(*mod, order, readPe, !game.empty());
        status = std::max(status, report.exitCode());
        if (asJson) {
            if (game.empty()) {
                combined = mirrel::modcheck::json(report);
            } else {
                combined["mod_check"] = mirrel::modcheck::json(report);
            }
        } else {
            print(mirrel::modcheck::text(report), !report.error.empty());
        }
    }
    if (asJson) {
        print(combined.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n", false);
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // A file or table larger than the memory left is a file this run cannot read.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("mirrel-check: not enough memory to read the file\n", stderr);
        return 2;
    }
}

// The stand-in game: builds the engine, starts the loader with the module and plays a
// session script against it.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "host/version.h"
#include "testbed/engine/testbed_engine.h"
#include "testbed/game/builtin_session.h"
#include "testbed/game/game_platform.h"
#include "testbed/game/script.h"
#include "testbed/game/session.h"
#include "testbed/game/sprint_functions.h"
#include "testbed/loader/loader_control.h"

namespace {

constexpr const char* kUsage =
    "usage: testbed-game [--script FILE|-] [--module PATH] [--trace FILE] [--events FILE]\n"
    "                    [--summary] [--verbose] [--withhold-sprint-symbols]\n"
    "                    [--filler-objects N] [--foreign-process] [--time-setup]\n"
    "       testbed-game --symbol-routes ROUTE[,ROUTE...]  (database, service, lookup)\n"
    "       testbed-game --help | --version\n"
    "Plays a session script (the built-in session when none is given) against the module.\n";

// Filled completely before anything is started. An empty string means the option was not given, so
// an empty --module path falls back to the search.
struct Arguments {
    std::string script;  // empty: built-in session
    std::string module;
    bool withholdSprintSymbols = false;
    bool foreignProcess = false;
    std::size_t fillerObjects = 0;
    std::string symbolRoutes;
    bool timeSetup = false;
    testbed::game::SessionOptions session;
};

// Judged by opening for reading, so a file this user may not read counts as absent.
bool fileExists(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return in.good();
}

// Status 2 stands for a command line, script or output path that cannot be used; main returns 1
// when the module or the foreign set-up fails.
int usageError(const std::string& message) {
    std::cerr << "testbed-game: " << message << '\n' << kUsage;
    return 2;
}

std::string findModule() {
    const std::string dir = testbed::game::executableDirectory();
    const std::string name = testbed::game::moduleFileName();
    // The build that withholds the sprint symbols sits one folder down from the others.
    for (const std::string& candidate :
         {dir + "/" + name, dir + "/mods/" + name, dir + "/../mods/" + name}) {
        // The first match wins, so a module beside the executable hides one in a mods folder.
        if (fileExists(candidate)) return candidate;
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next word and moves the loop past it, whatever it looks like: "--trace
        // --summary" writes the trace to a file named "--summary". With no word left it returns
        // false and leaves the target as it was.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        if (arg == "--script") {
            // A repeat is noticed by the name already being set, which is why an empty name is
            // refused below. The other options that take a value keep the last one given.
            if (!args.script.empty()) return usageError("--script given twice");
            if (!value(args.script) || args.script.empty())
                return usageError("--script needs a file or -");
        } else if (arg == "--module") {
            if (!value(args.module)) return usageError("--module needs a path");
        } else if (arg == "--trace") {
            if (!value(args.session.tracePath)) return usageError("--trace needs a file");
        } else if (arg == "--events") {
            if (!value(args.session.eventsPath)) return usageError("--events needs a file");
        } else if (arg == "--summary") {
            args.session.summary = true;
        } else if (arg == "--verbose") {
            args.session.verbose = true;
        } else if (arg == "--foreign-process") {
            args.foreignProcess = true;
        } else if (arg == "--time-setup") {
            args.timeSetup = true;
        } else if (arg == "--symbol-routes") {
            if (!value(args.symbolRoutes) || args.symbolRoutes.empty())
                return usageError("--symbol-routes needs database, service or lookup");
        } else if (arg == "--withhold-sprint-symbols") {
            args.withholdSprintSymbols = true;
        } else if (arg == "--filler-objects") {
            std::string count;
            char* end = nullptr;
            if (!value(count)) return usageError("--filler-objects needs a number");
            // strtoull reports overflow through errno but does not clear it on success.
            errno = 0;
            unsigned long long n = std::strtoull(count.c_str(), &end, 10);
            // The end pointer shows unread text, so "12x" is refused at the x. An empty word
            // leaves it on the terminating NUL and needs its own test; "-1" wraps to a huge number
            // and fails the limit.
            if (count.empty() || *end != '\0' || errno != 0 || n > 10'000'000) {
                return usageError("--filler-objects needs a number up to 10000000");
            }
            args.fillerObjects = static_cast<std::size_t>(n);
        } else if (arg == "--help" || arg == "-h") {
            // Answered as soon as it is met, so arguments after it are not looked at.
            std::cout << kUsage;
            return 0;
        } else if (arg == "--version") {
            std::cout << "testbed-game " << mirrel::kProjectVersion << '\n';
            return 0;
        } else {
            return usageError("unknown argument '" + arg + "'");
        }
    }

    // The sprint names through each way asked, in the game image and without the module, then
    // what the process holds.
    if (!args.symbolRoutes.empty()) {
        std::istringstream routes(args.symbolRoutes);
        for (std::string route; std::getline(routes, route, ',');) {
            const std::string line = testbed::game::sprintSymbolsThrough(route);
            // Routes are printed as they are reached: "database,other" can show the first line
            // before the second is refused. An empty piece, as in "database,,lookup", is refused
            // as well, and on Linux so is each route, since none is available there.
            if (line.empty()) return usageError("no symbol route '" + route + "' in this build");
            std::cout << line << '\n';
        }
        std::cout << "resources: " << testbed::game::resourceFigures() << std::endl;
        return 0;
    }

    testbed::game::ParseResult parsed;
    const std::string scriptName = args.script.empty() ? "built-in session" : args.script;
    if (args.script.empty()) {
        std::istringstream in(testbed::game::kBuiltinSession);
        parsed = testbed::game::parseScript(in);
    } else if (args.script == "-") {
        // Must come before the first read from std::cin, or bytes already buffered would have been
        // translated.
        testbed::game::readStandardInputAsBytes();
        parsed = testbed::game::parseScript(std::cin);
    } else {
        // A directory or a FIFO would read as an empty session, or never end.
        std::error_code error;
        // The error_code form returns false instead of throwing, so a missing file gets this
        // message too.
        if (!std::filesystem::is_regular_file(args.script, error))
            return usageError("the script " + args.script + " is not a regular file");
        // Bytes as they are on every platform: text mode would end the script at a Ctrl-Z.
        std::ifstream in(args.script, std::ios::binary);
        if (!in) return usageError("cannot read the script " + args.script);
        parsed = testbed::game::parseScript(in);
    }
    if (!parsed.error.empty()) {
        std::cerr << "testbed-game: " << scriptName << ", " << parsed.error << '\n';
        return 2;
    }

    // A path given by the user is not checked here; loadMod reports it if it cannot be loaded.
    const std::string modulePath = args.module.empty() ? findModule() : args.module;
    if (modulePath.empty()) {
        std::cerr << "testbed-game: no " << testbed::game::moduleFileName() << " beside "
                  << testbed::game::executableDirectory() << " or in its mods folder\n";
        return 1;
    }

    testbed::EngineOptions engineOptions;
    engineOptions.fillerObjects = args.fillerObjects;
    // The engine, its image and the sprint names are prepared ahead of loadMod because the mod's
    // set-up runs inside that call.
    testbed::TestbedEngine engine(engineOptions);
    engine.installAsMainImage();
    if (!testbed::game::publishSprintSymbols(!args.withholdSprintSymbols)) {
        // The two refusals weigh differently. A request to withhold that cannot be met would make
        // the run test something else, so it ends here; names that cannot be published leave a
        // session that can still be played, so a notice is enough.
        if (args.withholdSprintSymbols) {
            std::cerr << "testbed-game: this executable exports its sprint functions; the build "
                         "in withheld/ beside it does not\n";
            return 2;
        }
        std::cerr << "-- this build does not export its sprint functions: they are withheld\n";
    }
    // Otherwise every sprint session would quietly show the game's own bodies.
    if (const char* refusal = testbed::game::sprintReplacementRefusal()) {
        std::cerr << "-- the module cannot replace the game's sprint functions: " << refusal
                  << '\n';
    }

    // Other code of the process got there first: it holds the symbol service and has patched
    // a function of the game.
    if (args.foreignProcess) {
        if (!testbed::game::setUpForeignSymbolSession()) {
            std::cerr << "testbed-game: the process's own symbol session cannot be set up\n";
            return 1;
        }
        // Here too null means success, but a refusal ends the run, since the situation asked for
        // would not exist.
        if (const char* refusal = testbed::game::patchUnrelatedFunction()) {
            std::cerr << "testbed-game: the other library cannot patch FGameJump: " << refusal
                      << '\n';
            return 1;
        }
    }

    args.session.modulePath = modulePath;
    // Declared after the engine, so it is destroyed before the engine it was given.
    testbed::game::Session session(engine, args.session);
    // A constructor has no result to return, so the output files are asked about afterwards, and
    // before the load, so that no module is started for a run whose records could not be kept.
    if (!session.traceReady()) {
        return usageError("cannot write the trace to " + args.session.tracePath);
    }
    if (!session.eventsReady()) {
        return usageError("cannot write the events to " + args.session.eventsPath);
    }

    std::string error;
    const auto loadStart = std::chrono::steady_clock::now();
    if (!testbed::loader::loadMod(modulePath, error)) {
        std::cerr << "testbed-game: cannot load " << modulePath << ": " << error << '\n';
        return 1;
    }
    // From loading the library to the end of the mod's set-up, its "Finished" line included.
    if (args.timeSetup) {
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - loadStart;
        char text[64];
        std::snprintf(text, sizeof text, "-- load and set-up: %.3f ms", took.count());
        // The module's lines go to standard output and this one to standard error; flushing first
        // keeps them in order when both end up in one place.
        std::cout.flush();
        std::cerr << text << std::endl;
    }
    // The session's result becomes the exit status.
    return session.play(parsed.commands);
}

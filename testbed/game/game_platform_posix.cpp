#include <dirent.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "testbed/game/game_platform.h"
#include "testbed/game/sprint_functions.h"
#include "testbed/win32/win32_standin.h"

namespace testbed::game {

std::string executableDirectory() {
    char path[PATH_MAX];
    // readlink writes no terminating NUL, so the string is built from the returned length.
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return ".";
    std::string full(path, static_cast<std::size_t>(length));
    auto slash = full.find_last_of('/');
    // A program in the root folder gives an empty string, which still works once the caller
    // appends "/" and a name.
    return slash == std::string::npos ? "." : full.substr(0, slash);
}

const char* moduleFileName() {
    return "MirrelGorvan.so";
}

void readStandardInputAsBytes() {}

namespace {

// A "Name:   N kB" line of /proc/self/status, or -1.
long statusField(const char* name) {
    std::FILE* file = std::fopen("/proc/self/status", "r");
    if (file == nullptr) return -1;
    char line[256];
    long value = -1;
    const std::size_t length = std::strlen(name);
    while (std::fgets(line, sizeof line, file) != nullptr) {
        // The colon test keeps a name from matching a longer field that begins with it. For
        // "Threads:" followed by a tab and 7, strtol skips the tab and returns 7; for sizes it
        // stops before "kB".
        if (std::strncmp(line, name, length) == 0 && line[length] == ':') {
            value = std::strtol(line + length + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(file);
    return value;
}

long openFiles() {
    DIR* directory = opendir("/proc/self/fd");
    if (directory == nullptr) return -1;
    long count = 0;
    while (const dirent* entry = readdir(directory)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(directory);
    return count - 1;  // the directory's own descriptor
}

long executablePages() {
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr) return -1;
    const long page = sysconf(_SC_PAGESIZE);
    long pages = 0;
    unsigned long low = 0, high = 0;
    char permissions[8];
    char rest[4096];
    while (std::fscanf(maps, "%lx-%lx %7s%4095[^\n]\n", &low, &high, permissions, rest) >= 3) {
        // A range 1000-4000 marked r-xp is 0x3000 bytes, which adds 3 pages of 4096.
        if (permissions[2] == 'x') pages += static_cast<long>((high - low) / page);
    }
    std::fclose(maps);
    return pages;
}

}  // namespace

namespace {
struct GameThread {
    std::thread thread;
    std::atomic<bool> ends{false};
};
GameThread threads[2];
}  // namespace

bool setGameThread(bool stubborn, bool on) {
    GameThread& game = threads[stubborn ? 1 : 0];
    // A joinable thread is what counts as "on", so asking for the present state again changes
    // nothing.
    if (on == game.thread.joinable()) return true;
    if (!on) {
        // The thread looks at this flag about every 5 ms, and blocked signals do not keep it from
        // doing so; join then waits for it to leave its loop.
        game.ends = true;
        game.thread.join();
        return true;
    }
    // The flag is still true from an earlier stop, and a new thread would end at once.
    game.ends = false;
    std::atomic<bool> started{false};
    game.thread = std::thread([&game, &started, stubborn] {
        if (stubborn) {
            sigset_t all;
            sigfillset(&all);
            pthread_sigmask(SIG_BLOCK, &all, nullptr);
        }
        // Set after the signal mask, so the caller returns with a stubborn thread already
        // stubborn. It is also the thread's last use of the caller's local variable, which the
        // wait below keeps alive until then.
        started = true;
        while (!game.ends) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    while (!started) std::this_thread::yield();
    return true;
}

bool setUpForeignSymbolSession() {
    return true;  // the stand-in symbol service has no sessions
}

std::string foreignSymbolSession() {
    return "n/a";
}

std::string sprintSymbolsThrough(const std::string&) {
    return {};  // no program database: the stand-in's published names are the only way
}

std::string resourceFigures() {
    int libraries = 0;
    dl_iterate_phdr(
        [](dl_phdr_info*, std::size_t, void* count) {
            // Called once per loaded object, the program itself included; returning 0 keeps the
            // walk going.
            ++*static_cast<int*>(count);
            return 0;
        },
        &libraries);
    return "threads " + std::to_string(statusField("Threads")) + ", open files " +
           std::to_string(openFiles()) + ", executable pages " + std::to_string(executablePages()) +
           ", private memory " + std::to_string(statusField("RssAnon")) + " KiB, libraries " +
           std::to_string(libraries) + ", symbol-service modules n/a (published names)";
}

void setKeyDown(int virtualKey, bool down) {
    testbed::win32::setKeyDown(virtualKey, down);
}

bool publishSprintSymbols(bool publish) {
    // Withholding means not publishing: names published by an earlier call are not taken back.
    if (!publish) return true;
    testbed::win32::publishSymbol("AFGCharacterPlayer::SprintPressed",
                                  reinterpret_cast<void*>(sprintPressedFunction()));
    testbed::win32::publishSymbol("AFGCharacterPlayer::SprintReleased",
                                  reinterpret_cast<void*>(sprintReleasedFunction()));
    return true;
}

}  // namespace testbed::game

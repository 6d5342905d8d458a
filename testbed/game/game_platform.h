// What the stand-in game does differently on each platform.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

namespace testbed::game {

// Folder of the running executable.
std::string executableDirectory();
// File name of the module library on this platform.
const char* moduleFileName();

// Standard input is read as bytes, without any text-mode translation.
void readStandardInputAsBytes();

// A key goes down or up, as the module's key-state queries will see it.
void setKeyDown(int virtualKey, bool down);

// What the process holds, for comparing before and after loads and unloads: threads, open
// handles or files, pages of executable memory, private memory, loaded libraries and the
// modules in the symbol service. One line.
std::string resourceFigures();

// Starts or ends a thread of the game: a plain one that waits, or a stubborn one that the
// interception library cannot stop (on Linux it blocks every signal, on Windows it is
// suspended to the highest count). One of each at most. False when it cannot be started.
bool setGameThread(bool stubborn, bool on);

// The symbol service as another part of the process uses it: set up on the process's handle
// before the module loads, with options of its own. foreignSymbolSession says whether that
// session still finds FGameJump and keeps its options ("n/a" where there is no such service).
bool setUpForeignSymbolSession();
std::string foreignSymbolSession();

// Both sprint names through one of DetourFindFunction's ways to a name the image does not
// export ("database": the project's reader, "service": the symbol service, "lookup":
// DetourFindFunction itself), one line with each RVA in the game image ("none" when not
// found) and the time both took. Empty for a way this build does not have.
std::string sprintSymbolsThrough(const std::string& route);

// Makes the sprint functions findable under the game's symbol names, or withholds them.
// Returns false when this build cannot: a Windows executable's exports are fixed at link
// time (and the symbol service reads them from the file), so the build that withholds them
// is a separate executable.
bool publishSprintSymbols(bool publish);

// The lines written while standard output was captured: the first and the last few, and
// how many in all, so that a run of ten million lines costs no more memory than ten.
struct CapturedLines {
    std::vector<std::string> first;
    std::deque<std::string> last;
    std::uint64_t count = 0;
};

// Runs with standard output redirected to a scratch file, so long runs of module lines can
// be summarised.
class StdoutCapture {
  public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;
    // Restores standard output; keeps up to `first` lines from the start and `last` from
    // the end.
    CapturedLines finish(std::size_t first, std::size_t last);

  private:
    std::FILE* scratch_ = nullptr;
    int savedStdout_ = -1;
};

}  // namespace testbed::game

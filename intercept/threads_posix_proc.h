// Linux: what the kernel's files on this process's threads say, taken from their bytes. Pure
// and without allocation, as the committer reads them while other threads are stopped; the
// files are opened and read in threads_posix_task.cpp.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace intercept::threads::proc {

// Writes the NUL-terminated path /proc/self/task/<tid>/<name> into `out`; false when the
// thread id is not positive or the path does not fit `size` bytes.
bool taskPath(char* out, std::size_t size, pid_t tid, std::string_view name);

// One record of the buffer getdents64 fills for /proc/self/task.
struct TaskEntry {
    std::size_t length = 0;  // 0: the record is damaged, and so is the rest of the buffer
    pid_t tid = 0;           // 0: its name is no thread id ("." and "..")
};

// The record at `offset` of `size` bytes: damaged when shorter than its head and name, when
// it runs past the end, or when its name has no NUL inside it.
TaskEntry taskEntryAt(const std::uint8_t* buffer, std::size_t size, std::size_t offset);

// Calls `visit` with each thread id among the records; false when a record is damaged, after
// visiting the ones before it.
template <typename Visit>
bool forEachTaskId(const std::uint8_t* buffer, std::size_t size, Visit&& visit) {
    for (std::size_t offset = 0; offset < size;) {
        const TaskEntry entry = taskEntryAt(buffer, size, offset);
        if (entry.length == 0) return false;
        if (entry.tid != 0) visit(entry.tid);
        offset += entry.length;
    }
    return true;
}

// From the thread's stat file: whether it runs or waits for a processor, waits for something
// else (asleep, stopped), or has ended (a zombie too, which never takes a signal again). The
// state follows the command name, which is in parentheses and may hold spaces and parentheses
// itself; text that shows no state counts as waiting.
enum class TaskState { Runnable, Waiting, Ended };
TaskState stateOfStat(std::string_view text);

// From the thread's syscall file: it runs, it is in rt_sigtimedwait waiting for the signal
// set at `set` (its own memory: the wait may have ended and the set be gone by the time it is
// read), or anything else: another call, none, or text that says nothing.
struct SyscallLine {
    enum class Kind { Running, SignalWait, Other };
    Kind kind = Kind::Other;
    std::uintptr_t set = 0;
};
SyscallLine readSyscallLine(std::string_view text);

// From the thread's status file: its blocked signals, and how often it has gone to sleep and
// been put off a processor. A count the text does not give is -1.
struct Status {
    bool maskKnown = false;
    std::uint64_t blocked = 0;  // "SigBlk": signal 1 in the lowest bit
    long long sleeps = -1;
    long long preemptions = -1;
};
Status readStatus(std::string_view text);

// Whether a signal set of the kernel's form holds `signal` (1 to 64).
bool holdsSignal(std::uint64_t set, int signal);

}  // namespace intercept::threads::proc

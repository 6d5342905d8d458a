#include "intercept/threads_posix_task.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string_view>

namespace intercept::threads::task {
namespace {

using standing::Call;
using standing::Standing;

// Opens /proc/self/task/<tid>/<name>; -1 with errno set when it cannot.
int openTaskFile(pid_t tid, std::string_view name) {
    char path[64];
    if (!proc::taskPath(path, sizeof path, tid, name)) {
        errno = ENOENT;
        return -1;
    }
    return ::open(path, O_RDONLY | O_CLOEXEC);
}

// The start of the thread's file `name`, as much as `text` holds: what read() gave, or not
// opened (errno says why).
struct Read {
    bool opened = false;
    ssize_t size = -1;
};
template <std::size_t size>
Read readTaskFile(pid_t tid, std::string_view name, char (&text)[size]) {
    const int file = openTaskFile(tid, name);
    if (file < 0) return {};
    const ssize_t read = ::read(file, text, size);
    ::close(file);
    return {true, read};
}

std::string_view textOf(const char* text, const Read& read) {
    return std::string_view(text, static_cast<std::size_t>(read.size));
}

void takeStatus(standing::Reading& reading, const Mask& mask) {
    reading.blocks = mask.blocks;
    reading.sleeps = mask.sleeps;
    reading.preemptions = mask.preemptions;
}

}  // namespace

pid_t currentTid() {
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

long long nowNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

long long cpuTimeNs(pid_t tid) {
    // The kernel's per-thread scheduler clock: ~tid << 3, per-thread bit 4, clock 2.
    const auto clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6);
    timespec time{};
    if (::clock_gettime(clock, &time) != 0) return -1;
    return time.tv_sec * 1'000'000'000LL + time.tv_nsec;
}

bool forEachThread(void (*visit)(void* context, pid_t tid), void* context) {
    const int directory = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return false;
    alignas(8) std::uint8_t buffer[4096];
    bool ok = true;
    for (;;) {
        const long read = ::syscall(SYS_getdents64, directory, buffer, sizeof buffer);
        if (read < 0) ok = false;
        if (read <= 0) break;
        if (!proc::forEachTaskId(buffer, static_cast<std::size_t>(read),
                                 [&](pid_t tid) { visit(context, tid); })) {
            ok = false;
            break;
        }
    }
    ::close(directory);
    return ok;
}

proc::TaskState stateOf(pid_t tid) {
    char text[511];
    const Read read = readTaskFile(tid, "stat", text);
    if (!read.opened) {
        return errno == ENOENT || errno == ESRCH ? proc::TaskState::Ended
                                                 : proc::TaskState::Waiting;
    }
    if (read.size <= 0) return proc::TaskState::Ended;
    return proc::stateOfStat(textOf(text, read));
}

Call callOf(pid_t tid, int stopSignal) {
    char text[255];
    const Read read = readTaskFile(tid, "syscall", text);
    if (read.size <= 0) return Call::Other;
    const proc::SyscallLine line = proc::readSyscallLine(textOf(text, read));
    if (line.kind == proc::SyscallLine::Kind::Running) return Call::Running;
    if (line.kind != proc::SyscallLine::Kind::SignalWait) return Call::Other;
    std::uint64_t waited = 0;
    const iovec local{&waited, sizeof waited};
    const iovec remote{reinterpret_cast<void*>(line.set), sizeof waited};
    return ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) ==
                       static_cast<ssize_t>(sizeof waited) &&
                   proc::holdsSignal(waited, stopSignal)
               ? Call::AwaitsStopSignal
               : Call::Other;
}

Mask maskOf(pid_t tid, int stopSignal) {
    char text[4095];
    const Read read = readTaskFile(tid, "status", text);
    if (read.size <= 0) return {};
    const proc::Status status = proc::readStatus(textOf(text, read));
    return {status.maskKnown && proc::holdsSignal(status.blocked, stopSignal), status.sleeps,
            status.preemptions};
}

Standing standingIn(pid_t tid, int stopSignal, const standing::Earlier& earlier,
                    standing::Earlier& seen) {
    standing::Reading first, second;
    first.call = callOf(tid, stopSignal);
    if (first.call != Call::AwaitsStopSignal) {
        first.wallNs = nowNs();
        first.cpuNs = cpuTimeNs(tid);
        takeStatus(first, maskOf(tid, stopSignal));
    }
    if (first.call != Call::AwaitsStopSignal && !first.blocks) {
        second.call = callOf(tid, stopSignal);
        if (second.call != Call::AwaitsStopSignal) {
            takeStatus(second, maskOf(tid, stopSignal));
            if (!second.blocks) {
                second.cpuNs = cpuTimeNs(tid);
                second.wallNs = nowNs();
            }
        }
    }
    return standing::judge(earlier, first, second, seen);
}

}  // namespace intercept::threads::task

#include "intercept/threads_posix_signal.h"

#include <linux/futex.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <mutex>
#include <vector>

namespace intercept::threads::stop_signal {
namespace {

using enum Step;

std::atomic<Slot*> table{nullptr};
std::atomic<std::size_t> inUse{0};
std::size_t capacity = 0;
// Kept for good, deleted only when the library goes.
std::vector<std::unique_ptr<Slot[]>>& allTables() {
    static auto* tables = new std::vector<std::unique_ptr<Slot[]>>;
    return *tables;
}
std::atomic<int> arrivals{0};  // futex: bumped on every arrival and departure
std::atomic<int> releases{0};  // futex: bumped when the stopped threads may go
int stopSignal = 0;
bool anyAbandoned = false;  // a signal may still arrive late

static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

long futex(std::atomic<int>& word, int op, int value, const timespec* timeout = nullptr) {
    return ::syscall(SYS_futex, reinterpret_cast<int*>(&word), op, value, timeout, nullptr, 0);
}

void arrive() {
    arrivals.fetch_add(1, std::memory_order_release);
    futex(arrivals, FUTEX_WAKE_PRIVATE, 1);
}

// The slot set out for this thread, claimed; nullptr for a signal no commit waits for.
Slot* claim(pid_t tid) {
    Slot* const slots = table.load(std::memory_order_acquire);
    const std::size_t count = inUse.load(std::memory_order_acquire);
    for (std::size_t i = 0; slots != nullptr && i < count; ++i) {
        if (slots[i].advance({tid, kSignaled}, {tid, kArriving})) return &slots[i];
    }
    return nullptr;
}

void onStopSignal(int, siginfo_t*, void* context) {
    const int savedErrno = errno;
    const auto tid = static_cast<pid_t>(::syscall(SYS_gettid));
    if (Slot* const mine = claim(tid)) {
        auto& registers = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
        mine->at.store(static_cast<std::uintptr_t>(registers[REG_RIP]), std::memory_order_relaxed);
        mine->store({tid, kArrived});
        arrive();
        for (;;) {
            const int seen = releases.load(std::memory_order_acquire);
            if (mine->load() == SlotWord{tid, kReleased}) break;
            futex(releases, FUTEX_WAIT_PRIVATE, seen);
        }
        if (const std::uintptr_t to = mine->moveTo.load(std::memory_order_relaxed); to != 0) {
            registers[REG_RIP] = static_cast<greg_t>(to);
        }
        mine->store({tid, kDone});
        arrive();
    }
    errno = savedErrno;
}

// The handler is code of the library this file is linked into. When that library is
// unloaded the signal must not lead into it: it goes back to the default, so that the next
// load of the library takes the same one again, or to ignored when a late signal of an
// abandoned stop may still come, which must not end the process. Built before any other
// object of the library, so that it goes last, after every unload-time transaction.
struct HandlerRelease {
    HandlerRelease() {}
    HandlerRelease(const HandlerRelease&) = delete;
    HandlerRelease& operator=(const HandlerRelease&) = delete;
    ~HandlerRelease() {
        if (stopSignal == 0) return;
        struct sigaction action {};
        action.sa_handler = anyAbandoned ? SIG_IGN : SIG_DFL;
        ::sigaction(stopSignal, &action, nullptr);
        stopSignal = 0;  // a later stop fails rather than signal a thread to its death
        delete &allTables();
    }
};
__attribute__((init_priority(101))) HandlerRelease handlerRelease;

}  // namespace

Slot* slots() {
    return table.load(std::memory_order_relaxed);
}

std::size_t slotCapacity() {
    return capacity;
}

void growSlots(std::size_t newCapacity) {
    auto grown = std::make_unique<Slot[]>(newCapacity);
    inUse.store(0, std::memory_order_release);
    table.store(grown.get(), std::memory_order_release);
    allTables().push_back(std::move(grown));
    capacity = newCapacity;
}

void setSlotsInUse(std::size_t count) {
    inUse.store(count, std::memory_order_release);
}

// Taken for good: a late signal must never meet the default action, which ends the process.
bool install() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int signal = SIGRTMAX; signal >= SIGRTMIN; --signal) {
            struct sigaction previous {};
            if (::sigaction(signal, nullptr, &previous) != 0) continue;
            if ((previous.sa_flags & SA_SIGINFO) != 0 || previous.sa_handler != SIG_DFL) continue;
            struct sigaction action {};
            action.sa_sigaction = onStopSignal;
            // Restartable calls carry on once the thread is let go; the rest of the
            // process's signals wait, so no other handler runs on a stopped thread.
            action.sa_flags = SA_SIGINFO | SA_RESTART;
            sigfillset(&action.sa_mask);
            if (::sigaction(signal, &action, nullptr) == 0) {
                stopSignal = signal;
                return;
            }
        }
    });
    return stopSignal != 0;
}

bool handlerIsOurs() {
    struct sigaction current {};
    return ::sigaction(stopSignal, nullptr, &current) == 0 &&
           (current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == onStopSignal;
}

void noteLateSignal() {
    anyAbandoned = true;
}

int number() {
    return stopSignal;
}

int send(pid_t process, pid_t tid) {
    return ::syscall(SYS_tgkill, process, tid, stopSignal) == 0 ? 0 : errno;
}

int arrivalsSeen() {
    return arrivals.load(std::memory_order_acquire);
}

void awaitArrival(int seen, const timespec* timeout) {
    futex(arrivals, FUTEX_WAIT_PRIVATE, seen, timeout);
}

void releaseStopped() {
    releases.fetch_add(1, std::memory_order_release);
    futex(releases, FUTEX_WAKE_PRIVATE, INT_MAX);
}

}  // namespace intercept::threads::stop_signal

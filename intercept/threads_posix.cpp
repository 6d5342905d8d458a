// Linux: a thread cannot suspend another, so each one is sent a real-time signal whose
// handler reports where the thread was interrupted and waits in the kernel until the
// committer lets it go, after moving it if told. The handler keeps to atomics and raw
// system calls; the committer allocates nothing while anyone waits in it.
//
// The signal is the program's as much as ours: should the program put a handler of its own
// on it, the default or ignore, or wait for it with sigwait, no commit sends it again. A
// thread that blocks it is not sent it until it takes signals again.
#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "intercept/threads.h"
#include "intercept/threads_posix_standing.h"

namespace intercept::threads {
namespace {

// A thread that has not arrived in the handler after this much of its own time counts as one
// that cannot be stopped (it blocks the signal, or a debugger holds it). Its own time is what
// it spent asleep or stopped, and on a processor: waiting for one does not count, so that a
// loaded machine does not fail the commit. The wall-time bound holds for a thread that is
// starved for good.
constexpr long long kArrivalTimeoutNs = 1'000'000'000;
constexpr long long kArrivalLimitNs = 30'000'000'000;
constexpr long kPollNs = 5'000'000;
constexpr long kDeferredPollNs = 100'000;

enum Step : std::uint32_t {
    kDeferred,   // blocks the signal, or not yet seen to take it: not sent until it does
    kSignaled,   // sent, not yet arrived
    kArriving,   // in the handler, reporting
    kArrived,    // waiting to be let go
    kReleased,   // let go, maybe moved
    kDone,       // back out of the handler
    kGone,       // ended before it arrived
    kAbandoned,  // never arrived in time; a late signal finds no slot
};

// One word of thread id and step, so that a late signal of an abandoned thread can never
// claim a slot since given to another.
std::uint64_t word(pid_t tid, Step step) {
    return (std::uint64_t{static_cast<std::uint32_t>(tid)} << 32) | step;
}

// The committer's measure of a thread's own time since it was first looked at.
struct Progress {
    long long since = 0;  // wall time then
    long long last = 0;   // wall time of the last sample
    long long cpu = 0;    // the thread's processor time at the last sample
    long long own = 0;
    standing::Earlier seen;  // what the last judgement of its standing saw
};

struct Slot {
    std::atomic<std::uint64_t> word{0};
    std::atomic<std::uintptr_t> at{0};
    std::atomic<std::uintptr_t> moveTo{0};
    Progress progress;  // the committer's alone
};

std::atomic<Slot*> slots{nullptr};
std::atomic<std::size_t> slotCount{0};
std::size_t slotCapacity = 0;
// Every slot table ever used, kept: a late signal may still be reading an old one.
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

pid_t currentTid() {
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

void onStopSignal(int, siginfo_t*, void* context) {
    const int savedErrno = errno;
    const pid_t tid = currentTid();
    Slot* const table = slots.load(std::memory_order_acquire);
    const std::size_t count = slotCount.load(std::memory_order_acquire);
    Slot* mine = nullptr;
    for (std::size_t i = 0; table != nullptr && i < count; ++i) {
        std::uint64_t expected = word(tid, kSignaled);
        if (table[i].word.compare_exchange_strong(expected, word(tid, kArriving))) {
            mine = &table[i];
            break;
        }
    }
    if (mine != nullptr) {
        auto& registers = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
        mine->at.store(static_cast<std::uintptr_t>(registers[REG_RIP]), std::memory_order_relaxed);
        mine->word.store(word(tid, kArrived), std::memory_order_release);
        arrivals.fetch_add(1, std::memory_order_release);
        futex(arrivals, FUTEX_WAKE_PRIVATE, 1);
        for (;;) {
            const int seen = releases.load(std::memory_order_acquire);
            if (mine->word.load(std::memory_order_acquire) == word(tid, kReleased)) break;
            futex(releases, FUTEX_WAIT_PRIVATE, seen);
        }
        if (const std::uintptr_t to = mine->moveTo.load(std::memory_order_relaxed); to != 0) {
            registers[REG_RIP] = static_cast<greg_t>(to);
        }
        mine->word.store(word(tid, kDone), std::memory_order_release);
        arrivals.fetch_add(1, std::memory_order_release);
        futex(arrivals, FUTEX_WAKE_PRIVATE, 1);
    }
    errno = savedErrno;
}

// A real-time signal nobody else handles, taken for good: a late signal must never meet the
// default action, which ends the process.
bool installHandler() {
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

// Whether the signal still leads to onStopSignal.
bool handlerIsOurs() {
    struct sigaction current {};
    return ::sigaction(stopSignal, nullptr, &current) == 0 &&
           (current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == onStopSignal;
}

// Calls `visit` with each thread id of the process, straight from the kernel: usable while
// other threads are stopped. False when the list cannot be read.
template <typename Visit>
bool forEachThread(Visit&& visit) {
    const int directory = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return false;
    alignas(8) char buffer[4096];
    bool ok = true;
    for (;;) {
        const long read = ::syscall(SYS_getdents64, directory, buffer, sizeof buffer);
        if (read < 0) ok = false;
        if (read <= 0) break;
        for (long offset = 0; offset < read;) {
            // struct linux_dirent64: inode, offset, record length, type, name.
            unsigned short length;
            std::memcpy(&length, buffer + offset + 16, sizeof length);
            const char* name = buffer + offset + 19;
            pid_t tid = 0;
            bool number = *name != '\0';
            for (const char* c = name; *c != '\0'; ++c) {
                if (*c < '0' || *c > '9') number = false;
                tid = tid * 10 + (*c - '0');
            }
            if (number) visit(tid);
            offset += length;
        }
    }
    ::close(directory);
    return ok;
}

// Opens /proc/self/task/<tid>/<name> without allocating.
int openTaskFile(pid_t tid, const char* name) {
    char path[64] = "/proc/self/task/";
    char digits[16];
    int n = 0;
    for (pid_t value = tid; value > 0 || n == 0; value /= 10)
        digits[n++] = static_cast<char>('0' + value % 10);
    std::size_t at = std::strlen(path);
    while (n > 0) path[at++] = digits[--n];
    path[at++] = '/';
    std::memcpy(path + at, name, std::strlen(name) + 1);
    return ::open(path, O_RDONLY | O_CLOEXEC);
}

long long nowNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

// The processor time of a thread of this process, -1 once it has gone.
long long cpuTimeNs(pid_t tid) {
    // The kernel's per-thread scheduler clock: ~tid << 3, per-thread bit 4, clock 2.
    const auto clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6);
    timespec time{};
    if (::clock_gettime(clock, &time) != 0) return -1;
    return time.tv_sec * 1'000'000'000LL + time.tv_nsec;
}

void startProgress(Progress& progress, pid_t tid) {
    progress.since = progress.last = nowNs();
    progress.cpu = cpuTimeNs(tid);
    progress.own = 0;
    progress.seen = {};
}

enum class TaskState { Runnable, Waiting, Ended };

// Whether the thread is running or waits for a processor, waits for something else (asleep,
// stopped), or has ended (a zombie leader too, which never takes a signal again).
TaskState taskState(pid_t tid) {
    const int file = openTaskFile(tid, "stat");
    if (file < 0) return errno == ENOENT || errno == ESRCH ? TaskState::Ended : TaskState::Waiting;
    char text[512];
    const ssize_t size = ::read(file, text, sizeof text - 1);
    ::close(file);
    if (size <= 0) return TaskState::Ended;
    text[size] = '\0';
    const char* end = std::strrchr(text, ')');
    if (end == nullptr || end[1] != ' ') return TaskState::Waiting;
    if (end[2] == 'Z' || end[2] == 'X') return TaskState::Ended;
    return end[2] == 'R' ? TaskState::Runnable : TaskState::Waiting;
}

// Adds the thread's own time since the last sample: all of it while it waits for something
// else than a processor, only its processor time while it runs or waits for one. False once
// it has had too much of it, or has waited too long in all.
bool stillWithinBound(Progress& progress, pid_t tid, TaskState state, long long now) {
    const long long cpu = cpuTimeNs(tid);
    const long long ran = cpu >= progress.cpu ? cpu - progress.cpu : 0;
    progress.own += state == TaskState::Runnable ? ran : std::max(now - progress.last, ran);
    progress.last = now;
    progress.cpu = cpu;
    return progress.own < kArrivalTimeoutNs && now - progress.since < kArrivalLimitNs;
}

bool hasStopSignal(std::uint64_t set) {
    return (set >> (stopSignal - 1) & 1) != 0;
}

using standing::Call;
using standing::Standing;

Call callOf(pid_t tid) {
    const int file = openTaskFile(tid, "syscall");
    if (file < 0) return Call::Other;
    char text[256];
    const ssize_t size = ::read(file, text, sizeof text - 1);
    ::close(file);
    if (size <= 0) return Call::Other;
    text[size] = '\0';
    // "<number> 0x<first argument> ...", or "running".
    if (std::strncmp(text, "running", 7) == 0) return Call::Running;
    char* end = nullptr;
    if (std::strtol(text, &end, 10) != SYS_rt_sigtimedwait || end == text) return Call::Other;
    const std::uintptr_t set = std::strtoull(end, nullptr, 16);
    // Read as another process would: the wait may have ended and its frame be gone.
    std::uint64_t waited = 0;
    const iovec local{&waited, sizeof waited};
    const iovec remote{reinterpret_cast<void*>(set), sizeof waited};
    return ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) ==
                       static_cast<ssize_t>(sizeof waited) &&
                   hasStopSignal(waited)
               ? Call::AwaitsStopSignal
               : Call::Other;
}

long long fieldAfter(const char* text, const char* name) {
    const char* line = std::strstr(text, name);
    if (line == nullptr) return -1;
    return std::strtoll(line + std::strlen(name), nullptr, 10);
}

// From the thread's status: whether its mask blocks the stop signal, and how often it has
// gone to sleep and been put off a processor.
struct Mask {
    bool blocks = false;
    long long sleeps = -1;
    long long preemptions = -1;
};

Mask maskOf(pid_t tid) {
    Mask mask;
    const int file = openTaskFile(tid, "status");
    if (file < 0) return mask;
    char text[4096];
    const ssize_t size = ::read(file, text, sizeof text - 1);
    ::close(file);
    if (size <= 0) return mask;
    text[size] = '\0';
    mask.sleeps = fieldAfter(text, "\nvoluntary_ctxt_switches:");
    mask.preemptions = fieldAfter(text, "\nnonvoluntary_ctxt_switches:");
    const char* line = std::strstr(text, "\nSigBlk:");
    if (line == nullptr) return mask;
    const char* digit = line + 8;
    while (*digit == ' ' || *digit == '\t') ++digit;
    // 64 signals in 16 hex digits, signal 1 in the lowest bit.
    std::uint64_t bits = 0;
    for (int i = 0; i < 16; ++i, ++digit) {
        const char c = *digit;
        const int value = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (value < 0) return mask;
        bits = bits << 4 | static_cast<std::uint64_t>(value);
    }
    mask.blocks = hasStopSignal(bits);
    return mask;
}

// Reads what standing::judge needs, in its order, and stops once the answer is known.
Standing standingIn(pid_t tid, const standing::Earlier& earlier, standing::Earlier& seen) {
    standing::Reading first, second;
    first.call = callOf(tid);
    if (first.call != Call::AwaitsStopSignal) {
        first.wallNs = nowNs();
        first.cpuNs = cpuTimeNs(tid);
        const Mask mask = maskOf(tid);
        first.blocks = mask.blocks;
        first.sleeps = mask.sleeps;
        first.preemptions = mask.preemptions;
    }
    if (first.call != Call::AwaitsStopSignal && !first.blocks) {
        second.call = callOf(tid);
        if (second.call != Call::AwaitsStopSignal) {
            const Mask mask = maskOf(tid);
            second.blocks = mask.blocks;
            second.sleeps = mask.sleeps;
            second.preemptions = mask.preemptions;
            if (!second.blocks) {
                second.cpuNs = cpuTimeNs(tid);
                second.wallNs = nowNs();
            }
        }
    }
    return standing::judge(earlier, first, second, seen);
}

enum class Sending { Done, Failed, Taken };

// Sends the stop signal to the thread of `slot` unless, sent now, it would wait for whoever
// takes it first: a thread that blocks it is deferred until it no longer does, and one that
// waits for it (sigwait) means the program has taken the signal. While a wait begins or
// ends the kernel shows the signal as free for a moment, longer when the thread then waits
// for a processor; so only a few looks that all find it free with proof let it go, and a
// thread without proof is looked at again soon. Failed when it could not be sent (the slot
// marks an ended thread gone, which is no failure).
Sending signalOrDefer(Slot& slot, pid_t process, pid_t tid) {
    standing::Earlier seen;
    for (int look = 0; look < 4; ++look) {
        standing::Earlier now;
        const Standing judged = standingIn(tid, slot.progress.seen, now);
        if (look == 0) seen = now;
        if (judged == Standing::Free) continue;
        slot.progress.seen = seen;
        slot.word.store(word(tid, kDeferred), std::memory_order_release);
        return judged == Standing::Awaited ? Sending::Taken : Sending::Done;
    }
    // The program may have taken the signal over since the last send: a signal sent now
    // would reach its handler, or end the process.
    if (!handlerIsOurs()) {
        slot.word.store(word(tid, kDeferred), std::memory_order_release);
        return Sending::Taken;
    }
    slot.word.store(word(tid, kSignaled), std::memory_order_release);
    if (::syscall(SYS_tgkill, process, tid, stopSignal) == 0) return Sending::Done;
    const bool ended = errno == ESRCH;
    std::uint64_t expected = word(tid, kSignaled);
    slot.word.compare_exchange_strong(expected, word(tid, kGone));
    return ended ? Sending::Done : Sending::Failed;
}

// Whether the thread has left the stop handler: the handler runs with every signal blocked,
// so until its return restores the thread's own mask the stop signal is among the blocked
// ones ("SigBlk"). A thread that has ended is out too.
bool outOfHandler(pid_t tid) {
    return !maskOf(tid).blocks;
}

}  // namespace

struct Freeze::State {
    std::size_t count = 0;  // slots of this freeze
    bool stopped = false;
    Refusal refusal = Refusal::ThreadNotStopped;
};

Freeze::Freeze() : state_(std::make_unique<State>()) {}

Freeze::~Freeze() {
    resume();
}

namespace {

bool alreadyListed(Slot* table, std::size_t count, pid_t tid) {
    for (std::size_t i = 0; i < count; ++i) {
        if (static_cast<pid_t>(table[i].word.load(std::memory_order_relaxed) >> 32) == tid) {
            return true;
        }
    }
    return false;
}

// Lets every arrived thread of the table go and waits until each has left the handler.
void releaseAll(Slot* table, std::size_t count) {
    bool any = false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t value = table[i].word.load(std::memory_order_acquire);
        if ((value & 0xFFFFFFFF) == kArrived) {
            table[i].word.store((value & ~std::uint64_t{0xFFFFFFFF}) | kReleased,
                                std::memory_order_release);
            any = true;
        }
    }
    if (!any) return;
    releases.fetch_add(1, std::memory_order_release);
    futex(releases, FUTEX_WAKE_PRIVATE, INT_MAX);
    for (;;) {
        const int seen = arrivals.load(std::memory_order_acquire);
        bool waiting = false;
        for (std::size_t i = 0; i < count; ++i) {
            if ((table[i].word.load(std::memory_order_acquire) & 0xFFFFFFFF) == kReleased) {
                waiting = true;
            }
        }
        if (!waiting) break;
        futex(arrivals, FUTEX_WAIT_PRIVATE, seen);
    }
    // A thread that said it is done still runs the handler's last instructions, which are
    // this library's code: it must be out of them before anyone may unload the library.
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t value = table[i].word.load(std::memory_order_acquire);
        if ((value & 0xFFFFFFFF) != kDone) continue;
        const auto tid = static_cast<pid_t>(value >> 32);
        Progress& progress = table[i].progress;
        startProgress(progress, tid);
        for (long long next = progress.since + kPollNs; !outOfHandler(tid);) {
            const long long now = nowNs();
            if (now >= next) {
                next = now + kPollNs;
                const TaskState state = taskState(tid);
                if (state == TaskState::Ended || !stillWithinBound(progress, tid, state, now)) {
                    break;
                }
            }
            const timespec pause{0, 100'000};
            ::nanosleep(&pause, nullptr);
        }
    }
}

}  // namespace

bool Freeze::stop() {
    resume();
    const pid_t self = currentTid();
    const pid_t process = ::getpid();
    std::size_t others = 0;
    if (!forEachThread([&](pid_t tid) { others += tid != self; })) return false;
    if (others == 0) return true;
    state_->refusal = Refusal::ThreadNotStopped;
    if (!installHandler()) return false;
    if (!handlerIsOurs()) {
        state_->refusal = Refusal::SignalTaken;
        return false;
    }

    for (int attempt = 0; attempt < 8; ++attempt) {
        // Room for the threads seen now and those started before their creator stops.
        if (slotCapacity < 2 * others + 16) {
            const std::size_t capacity = 2 * others + 16;
            auto table = std::make_unique<Slot[]>(capacity);
            slotCount.store(0, std::memory_order_release);
            slots.store(table.get(), std::memory_order_release);
            allTables().push_back(std::move(table));
            slotCapacity = capacity;
        }
        Slot* const table = slots.load(std::memory_order_relaxed);
        slotCount.store(0, std::memory_order_release);
        std::size_t count = 0;
        bool full = false, failed = false, taken = false;
        // A thread not yet stopped may start another: list again until a pass finds no one new.
        for (bool found = true; found && !full && !failed;) {
            found = false;
            const std::size_t passBegin = count;
            const bool listed = forEachThread([&](pid_t tid) {
                if (tid == self || full || failed || alreadyListed(table, count, tid)) return;
                if (count == slotCapacity) {
                    full = true;
                    return;
                }
                Slot& slot = table[count];
                slot.at.store(0, std::memory_order_relaxed);
                slot.moveTo.store(0, std::memory_order_relaxed);
                startProgress(slot.progress, tid);
                slot.word.store(word(tid, kDeferred), std::memory_order_release);
                slotCount.store(++count, std::memory_order_release);
                found = true;
                const Sending sending = signalOrDefer(slot, process, tid);
                taken = taken || sending == Sending::Taken;
                failed = failed || sending != Sending::Done;
            });
            if (!listed) failed = true;
            // How a late thread stands is asked only now and then: it costs a file.
            long long nextCheck = nowNs() + kPollNs;
            while (!failed) {
                const int seen = arrivals.load(std::memory_order_acquire);
                const long long now = nowNs();
                const bool check = now >= nextCheck;
                if (check) nextCheck = now + kPollNs;
                bool pending = false;
                bool deferred = false;
                bool overdue = false;
                for (std::size_t i = passBegin; i < count; ++i) {
                    const std::uint64_t value = table[i].word.load(std::memory_order_acquire);
                    const auto step = static_cast<Step>(value & 0xFFFFFFFF);
                    if (step != kDeferred && step != kSignaled && step != kArriving) continue;
                    const auto tid = static_cast<pid_t>(value >> 32);
                    const TaskState state = check ? taskState(tid) : TaskState::Runnable;
                    if (check && state != TaskState::Ended &&
                        !stillWithinBound(table[i].progress, tid, state, now)) {
                        overdue = true;
                    }
                    const bool ended = check && state == TaskState::Ended;
                    if (step == kDeferred) {
                        if (ended) {
                            table[i].word.store(word(tid, kGone), std::memory_order_release);
                            continue;
                        }
                        // Most often a thread on its way out of the last commit's handler,
                        // which takes signals again at once: looked at again soon.
                        const Sending sending = signalOrDefer(table[i], process, tid);
                        taken = taken || sending == Sending::Taken;
                        failed = failed || sending != Sending::Done;
                        pending = true;
                        deferred = true;
                        continue;
                    }
                    std::uint64_t expected = word(tid, kSignaled);
                    if (step == kSignaled && ended &&
                        table[i].word.compare_exchange_strong(expected, word(tid, kGone))) {
                        continue;
                    }
                    pending = true;
                }
                if (!pending) break;
                if (overdue) {
                    failed = true;
                    break;
                }
                const timespec poll{0, deferred ? kDeferredPollNs : kPollNs};
                futex(arrivals, FUTEX_WAIT_PRIVATE, seen, &poll);
            }
        }
        if (failed || full) {
            // Those still on their way find no slot when they come.
            for (std::size_t i = 0; i < count; ++i) {
                const std::uint64_t value = table[i].word.load(std::memory_order_acquire);
                std::uint64_t expected = word(static_cast<pid_t>(value >> 32), kSignaled);
                if ((value & 0xFFFFFFFF) == kSignaled) {
                    table[i].word.compare_exchange_strong(
                        expected, word(static_cast<pid_t>(value >> 32), kAbandoned));
                    anyAbandoned = true;
                } else if ((value & 0xFFFFFFFF) == kDeferred) {
                    table[i].word.store(word(static_cast<pid_t>(value >> 32), kAbandoned),
                                        std::memory_order_release);
                }
            }
            // One still reporting arrives at once; wait for it so that it is let go too.
            for (std::size_t i = 0; i < count; ++i) {
                while ((table[i].word.load(std::memory_order_acquire) & 0xFFFFFFFF) == kArriving) {
                    const timespec poll{0, kPollNs};
                    futex(arrivals, FUTEX_WAIT_PRIVATE, arrivals.load(), &poll);
                }
            }
            releaseAll(table, count);
            slotCount.store(0, std::memory_order_release);
            // A signal that met the program's handler, not ours, never arrives.
            if (taken || !handlerIsOurs()) state_->refusal = Refusal::SignalTaken;
            if (failed) return false;
            others = slotCapacity;  // a larger table next time
            continue;
        }
        state_->count = count;
        state_->stopped = true;
        return true;
    }
    return false;
}

Freeze::Refusal Freeze::refusal() const {
    return state_->refusal;
}

std::size_t Freeze::count() const {
    return state_->stopped ? state_->count : 0;
}

std::uintptr_t Freeze::instructionPointer(std::size_t index) const {
    const Slot& slot = slots.load(std::memory_order_relaxed)[index];
    if ((slot.word.load(std::memory_order_acquire) & 0xFFFFFFFF) != kArrived) return 0;
    return slot.at.load(std::memory_order_relaxed);
}

void Freeze::moveTo(std::size_t index, std::uintptr_t instructionPointer) {
    slots.load(std::memory_order_relaxed)[index].moveTo.store(instructionPointer,
                                                              std::memory_order_relaxed);
}

void Freeze::resume() {
    if (!state_->stopped) return;
    releaseAll(slots.load(std::memory_order_relaxed), state_->count);
    slotCount.store(0, std::memory_order_release);
    state_->stopped = false;
    state_->count = 0;
}

namespace {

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

}  // namespace intercept::threads

// Replacing and removing functions while other threads run them: every commit stops the
// other threads and moves those caught in the rewritten bytes.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <linux/futex.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "intercept/detours.h"
#include "tests/intercept/asm_targets.h"
#include "tests/intercept/calling.h"
#include "tests/intercept/page_probe.h"

namespace {

using intercept_test::address;
using intercept_test::bytesAt;
using intercept_test::call;
using intercept_test::Function;

int raceDetour(int x) {
    return -7 - x;
}

int parkDetour(int) {
    return -1;
}

DetourResult replace(void*& pointer, void* detour) {
    if (DetourTransactionBegin() != kDetourNoError) return kDetourInvalidOperation;
    DetourAttach(&pointer, detour);
    return DetourTransactionCommit();
}

DetourResult remove(void*& pointer, void* detour) {
    if (DetourTransactionBegin() != kDetourNoError) return kDetourInvalidOperation;
    DetourDetach(&pointer, detour);
    return DetourTransactionCommit();
}

// Attach and detach cycles of the race; MIRREL_RACE_CYCLES asks for more (the issue's
// 100000 take minutes).
int raceCycles() {
    if (const char* asked = std::getenv("MIRREL_RACE_CYCLES")) {
        const int cycles = std::atoi(asked);
        if (cycles > 0) return cycles;
    }
#if defined(_WIN32)
    return 40;
#else
    return 200;
#endif
}

// Four threads call a target whose first instruction is one byte while it is replaced and
// restored over and over; each call must return the original's or the detour's result.
TEST(LivePatch, CallersOfATargetBeingPatchedSeeOnlyRightResults) {
    void* target = address(intercept_asm_race);
    const auto bytes = bytesAt(target);
    std::atomic<bool> stop{false};
    std::atomic<long> calls{0}, detoured{0}, wrong{0};
    std::vector<std::thread> callers;
    for (int n = 0; n < 4; ++n) {
        callers.emplace_back([&, n] {
            for (int i = n; !stop.load(std::memory_order_relaxed); i = (i + 4) & 0xFFFF) {
                const int result = call(target, i);
                if (result == -7 - i) {
                    detoured.fetch_add(1, std::memory_order_relaxed);
                } else if (result != 2 * i + 1) {
                    wrong.fetch_add(1, std::memory_order_relaxed);
                }
                calls.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    while (calls.load() < 4) std::this_thread::yield();

    const long callsBefore = calls.load();
    const int cycles = raceCycles();
    int done = 0;
    DetourResult failure = kDetourNoError;
    for (; done < cycles && failure == kDetourNoError; ++done) {
        void* pointer = target;
        failure = replace(pointer, address(raceDetour));
        if (failure == kDetourNoError) failure = remove(pointer, address(raceDetour));
    }
    const long callsDuring = calls.load() - callsBefore;
    stop = true;
    for (std::thread& caller : callers) caller.join();

    EXPECT_EQ(failure, kDetourNoError) << "cycle " << done << ": " << intercept::errorText(failure);
    EXPECT_EQ(wrong.load(), 0) << "of " << calls.load() << " calls";
    EXPECT_GT(callsDuring, 0);
    EXPECT_EQ(bytesAt(target), bytes);
    EXPECT_EQ(call(target, 5), 11);
    std::printf("%d cycles, %ld calls, %ld reached the detour\n", done, calls.load(),
                detoured.load());
}

// Waits (bounded, no timing asserted) until `ready` holds.
template <typename Ready>
bool waitFor(Ready&& ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Not sleep_for: its newer runtime export is missing from Wine's msvcp140.
        std::this_thread::yield();
    }
    return true;
}

#if !defined(_WIN32)

// The user-mode address after the system call a thread waits in, from the kernel.
std::uintptr_t waitingAfter(pid_t tid) {
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string line;
    if (!std::getline(file, line)) return 0;
    std::istringstream fields(line);
    std::string number, field, last;
    fields >> number;
    if (number != "202") return 0;  // running, or in another call than the futex wait
    while (fields >> field) last = field;
    return static_cast<std::uintptr_t>(std::strtoull(last.c_str(), nullptr, 16));
}

void wakeParked() {
    std::atomic_ref(interceptParkWord).store(1);
    syscall(SYS_futex, &interceptParkWord, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// A thread that has run the target's first instruction and waits in its second, a system
// call, when the replacement is committed: it goes on in the trampoline. One waiting in the
// trampoline when the replacement is removed goes on in the original, and the freed
// trampoline is never run again.
TEST(LivePatch, AThreadWaitingInsideThePatchedBytesIsMovedAndReturnsTheRightValue) {
    auto* target = reinterpret_cast<std::uint8_t*>(address(intercept_asm_parked));
    const auto bytes = bytesAt(target);
    // push rbp (1 byte), then the system call (2): a waiting thread sits 3 bytes in, in the
    // original as in the trampoline, whose first instructions are plain copies.
    constexpr std::uintptr_t kAfterCall = 3;

    std::atomic<pid_t> tid{0};
    int result = 0;
    auto park = [&](void* function) {
        interceptParkWord = 0;
        tid = 0;
        return std::thread([&, function] {
            tid = static_cast<pid_t>(syscall(SYS_gettid));
            result = intercept_asm_park_call(7, function);
        });
    };

    std::thread first = park(target);
    ASSERT_TRUE(waitFor([&] {
        return tid != 0 &&
               waitingAfter(tid) == reinterpret_cast<std::uintptr_t>(target) + kAfterCall;
    })) << "the thread never waited inside the target";
    void* wayBack = target;
    ASSERT_EQ(replace(wayBack, address(parkDetour)), kDetourNoError);
    auto* trampoline = static_cast<std::uint8_t*>(wayBack);
    const bool moved = waitFor([&] {
        return waitingAfter(tid) == reinterpret_cast<std::uintptr_t>(trampoline) + kAfterCall;
    });
    wakeParked();
    first.join();
    EXPECT_TRUE(moved) << "the thread does not wait in the trampoline";
    EXPECT_EQ(result, 26);
    EXPECT_EQ(call(target, 7), -1);

    std::thread second = park(trampoline);
    ASSERT_TRUE(waitFor([&] {
        return tid != 0 &&
               waitingAfter(tid) == reinterpret_cast<std::uintptr_t>(trampoline) + kAfterCall;
    })) << "the thread never waited inside the trampoline";
    ASSERT_EQ(remove(wayBack, address(parkDetour)), kDetourNoError);
    const bool movedBack = waitFor(
        [&] { return waitingAfter(tid) == reinterpret_cast<std::uintptr_t>(target) + kAfterCall; });
    wakeParked();
    second.join();
    EXPECT_TRUE(movedBack) << "the thread does not wait in the original";
    EXPECT_EQ(result, 26);
    EXPECT_EQ(bytesAt(target), bytes);
}

// A thread that blocks every signal cannot be stopped: the commit fails and writes nothing.
// Once it takes signals again, the signal it missed does no harm and commits go through.
TEST(LivePatch, AThreadThatCannotBeStoppedFailsTheCommitCleanly) {
    void* target = address(intercept_asm_race);
    const auto bytes = bytesAt(target);
    const intercept_test::PageAccess access = intercept_test::pageAccess(target);
    std::atomic<int> step{0};
    std::atomic<int> pendingSignal{0};
    std::thread deaf([&] {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        step = 1;
        while (step.load() == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Sent while blocked, a signal would wait here for whoever takes it next: a handler
        // of the program's, its sigwait, or the default action once the library is gone.
        sigset_t pending;
        sigpending(&pending);
        for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
            if (sigismember(&pending, signal)) pendingSignal = signal;
        }
        pthread_sigmask(SIG_UNBLOCK, &all, nullptr);
        step = 3;
    });
    while (step.load() != 1) std::this_thread::yield();

    void* pointer = target;
    const DetourResult refused = replace(pointer, address(raceDetour));
    step = 2;
    deaf.join();
    EXPECT_EQ(refused, kDetourThreadNotStopped) << intercept::errorText(refused);
    EXPECT_EQ(pendingSignal.load(), 0) << "a thread that blocks the signal was sent it";
    EXPECT_EQ(pointer, target);
    EXPECT_EQ(bytesAt(target), bytes);
    EXPECT_EQ(intercept_test::pageAccess(target), access);
    EXPECT_EQ(call(target, 5), 11);

    ASSERT_EQ(replace(pointer, address(raceDetour)), kDetourNoError);
    EXPECT_EQ(call(target, 5), -12);
    ASSERT_EQ(remove(pointer, address(raceDetour)), kDetourNoError);
    EXPECT_EQ(bytesAt(target), bytes);
}

// One heap lock for every thread, as on Windows: glibc's arenas per thread would hide a
// commit that allocates while the others are stopped. Set before any thread starts.
const int oneArena = mallopt(M_ARENA_MAX, 1);

// A hang turned into a failure: past the deadline, the thread that is not stopped (the
// committer: stopped threads block every signal) ends the process with a message.
class Watchdog {
  public:
    explicit Watchdog(unsigned seconds) {
        signal(SIGALRM, [](int) {
            static const char message[] = "watchdog: a commit hung, the process ends\n";
            if (write(2, message, sizeof message - 1) < 0) _exit(4);
            _exit(3);
        });
        alarm(seconds);
    }
    ~Watchdog() {
        alarm(0);
        signal(SIGALRM, SIG_DFL);
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitizerAllocator = true;
#else
constexpr bool kSanitizerAllocator = false;
#endif
#else
constexpr bool kSanitizerAllocator = false;
#endif

// A commit stops the other threads wherever they are: inside the allocator holding its
// lock, or asleep in the kernel. It must not allocate until they run again, and every one
// must be woken when they may go; either fault hangs a commit, which the watchdog turns
// into a failure.
TEST(LivePatch, CommitsAmongAllocatingAndSleepingThreadsNeverHang) {
    // Under a sanitizer the allocator is the sanitizer's, with locks of its own, and glibc's
    // arena setting does not apply.
    if (!kSanitizerAllocator) {
        ASSERT_EQ(oneArena, 1);
    }
    void* target = address(intercept_asm_race);
    const auto bytes = bytesAt(target);
    std::atomic<bool> stop{false};
    std::atomic<long> allocations{0};
    std::vector<std::thread> others;
    for (int n = 0; n < 3; ++n) {
        others.emplace_back([&, n] {
            std::vector<std::unique_ptr<char[]>> held(64);
            for (std::size_t i = n; !stop.load(std::memory_order_relaxed); ++i) {
                // Beyond the per-thread caches, which take no lock.
                held[i % held.size()].reset(new char[1100 + (i * 997) % 60000]);
                allocations.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    for (int n = 0; n < 2; ++n) {
        others.emplace_back([&] {
            while (!stop.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        });
    }
    while (allocations.load() < 1000) std::this_thread::yield();

    int done = 0;
    DetourResult failure = kDetourNoError;
    {
        const Watchdog watchdog(120);
        for (; done < 100 && failure == kDetourNoError; ++done) {
            void* pointer = target;
            failure = replace(pointer, address(raceDetour));
            if (failure == kDetourNoError) failure = remove(pointer, address(raceDetour));
        }
    }
    stop = true;
    for (std::thread& other : others) other.join();
    EXPECT_EQ(failure, kDetourNoError) << "cycle " << done << ": " << intercept::errorText(failure);
    EXPECT_EQ(bytesAt(target), bytes);
}

// The real-time signal whose handler the library installed: the only one with an
// information handler in this program.
int stopSignalOfTheLibrary() {
    int found = 0;
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
        struct sigaction action {};
        if (sigaction(signal, nullptr, &action) == 0 && (action.sa_flags & SA_SIGINFO) != 0) {
            if (found != 0) return -1;
            found = signal;
        }
    }
    return found;
}

// The library's stop signal, once a commit has needed it (with another thread running).
int takenStopSignal(void* target) {
    std::atomic<bool> stop{false};
    std::thread runner([&] {
        while (!stop.load()) call(target, 1);
    });
    void* pointer = target;
    const bool committed = replace(pointer, address(raceDetour)) == kDetourNoError &&
                           remove(pointer, address(raceDetour)) == kDetourNoError;
    stop = true;
    runner.join();
    return committed ? stopSignalOfTheLibrary() : 0;
}

std::atomic<int> programsHandlerCalls{0};
void programsHandler(int) {
    programsHandlerCalls.fetch_add(1);
}

enum class Takeover { OwnHandler, DefaultAction, Sigwait };
struct TakeoverCase {
    const char* name;
    Takeover takeover;
    DetourResult expected;
};
void PrintTo(const TakeoverCase& c, std::ostream* os) {
    *os << c.name;
}

class StopSignalTakenOver : public testing::TestWithParam<TakeoverCase> {};

// The stop signal belongs to the program as well. Once the program handles it itself, resets
// it to the default (which would end the process) or takes it with sigwait, a commit is
// refused and writes nothing, and the program never sees a signal it did not send.
TEST_P(StopSignalTakenOver, TheCommitIsRefusedAndNoSignalReachesTheProgram) {
    const TakeoverCase& c = GetParam();
    void* target = address(intercept_asm_race);
    const auto bytes = bytesAt(target);
    std::atomic<bool> stop{false};
    std::thread runner([&] {
        while (!stop.load()) call(target, 1);
    });
    // A first commit, so that the library has its signal.
    void* pointer = target;
    const int signal = takenStopSignal(target);
    ASSERT_GT(signal, 0) << "no single handler of the library's found";
    struct sigaction librarys {};
    ASSERT_EQ(sigaction(signal, nullptr, &librarys), 0);

    programsHandlerCalls = 0;
    std::atomic<int> waiting{0};
    std::atomic<int> taken{0};
    std::thread waiter;
    switch (c.takeover) {
        case Takeover::OwnHandler: {
            struct sigaction own {};
            own.sa_handler = programsHandler;
            ASSERT_EQ(sigaction(signal, &own, nullptr), 0);
            break;
        }
        case Takeover::DefaultAction: {
            struct sigaction reset {};
            reset.sa_handler = SIG_DFL;
            ASSERT_EQ(sigaction(signal, &reset, nullptr), 0);
            break;
        }
        case Takeover::Sigwait:
            waiter = std::thread([&] {
                sigset_t set;
                sigemptyset(&set);
                sigaddset(&set, signal);
                pthread_sigmask(SIG_BLOCK, &set, nullptr);
                waiting = 1;
                const timespec slice{0, 200'000'000};
                while (waiting.load() == 1)
                    if (sigtimedwait(&set, nullptr, &slice) == signal) taken.fetch_add(1);
            });
            while (waiting.load() != 1) std::this_thread::yield();
            break;
    }

    const DetourResult refused = replace(pointer, address(raceDetour));
    // Time for a signal on its way to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    waiting = 2;
    if (waiter.joinable()) waiter.join();
    ASSERT_EQ(sigaction(signal, &librarys, nullptr), 0);

    EXPECT_EQ(refused, c.expected) << intercept::errorText(refused);
    EXPECT_EQ(pointer, target);
    EXPECT_EQ(bytesAt(target), bytes);
    EXPECT_EQ(programsHandlerCalls.load(), 0);
    EXPECT_EQ(taken.load(), 0) << "sigwait received the library's signal";

    // The library's handler back in place, commits go through again.
    EXPECT_EQ(replace(pointer, address(raceDetour)), kDetourNoError);
    EXPECT_EQ(remove(pointer, address(raceDetour)), kDetourNoError);
    stop = true;
    runner.join();
    EXPECT_EQ(bytesAt(target), bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Takeovers, StopSignalTakenOver,
    testing::Values(TakeoverCase{"OwnHandler", Takeover::OwnHandler, kDetourStopSignalTaken},
                    TakeoverCase{"DefaultAction", Takeover::DefaultAction, kDetourStopSignalTaken},
                    TakeoverCase{"Sigwait", Takeover::Sigwait, kDetourStopSignalTaken}),
    [](const testing::TestParamInfo<TakeoverCase>& info) { return std::string(info.param.name); });

// The stop signal as blocked in the thread's mask, from the kernel: inside the stop handler
// every signal is.
bool blocksSignal(pid_t tid, int signal) {
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/status");
    for (std::string line; std::getline(file, line);) {
        if (line.rfind("SigBlk:", 0) == 0) {
            const std::uint64_t mask = std::strtoull(line.c_str() + 7, nullptr, 16);
            return (mask >> (signal - 1) & 1) != 0;
        }
    }
    return false;
}

// Holds the calling thread, and the threads it starts, to one processor.
class OneProcessor {
  public:
    OneProcessor() {
        sched_getaffinity(0, sizeof saved_, &saved_);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &saved_)) {
                cpu_ = cpu;
                break;
            }
        }
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu_, &one);
        sched_setaffinity(0, sizeof one, &one);
    }
    ~OneProcessor() { sched_setaffinity(0, sizeof saved_, &saved_); }
    OneProcessor(const OneProcessor&) = delete;
    OneProcessor& operator=(const OneProcessor&) = delete;
    int cpu() const { return cpu_; }

  private:
    cpu_set_t saved_{};
    int cpu_ = 0;
};

// A commit returns only once every thread it let go has left the handler, whose last
// instructions are the library's code: unloaded under a thread still running them, it
// crashes the program. On one processor a thread let go is often still inside when the
// committer runs again.
TEST(LivePatch, ACommitReturnsOnlyOnceEveryThreadItLetGoIsOutOfTheHandler) {
    void* target = address(intercept_asm_race);
    const auto bytes = bytesAt(target);
    void* pointer = target;
    const int signal = takenStopSignal(target);
    ASSERT_GT(signal, 0) << "no single handler of the library's found";

    const OneProcessor one;
    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    std::array<std::atomic<pid_t>, 3> tids{};
    std::vector<std::thread> callers;
    for (std::size_t n = 0; n < tids.size(); ++n) {
        callers.emplace_back([&, n] {
            tids[n] = static_cast<pid_t>(syscall(SYS_gettid));
            started.fetch_add(1);
            for (int i = 0; !stop.load(std::memory_order_relaxed); i = (i + 1) & 0xFFFF) {
                call(target, i);
            }
        });
    }
    while (started.load() < static_cast<int>(tids.size())) std::this_thread::yield();

    int inside = 0, cycles = 0;
    DetourResult failure = kDetourNoError;
    auto countInside = [&] {
        for (const auto& tid : tids) inside += blocksSignal(tid, signal) ? 1 : 0;
    };
    for (; cycles < 25 && failure == kDetourNoError; ++cycles) {
        failure = replace(pointer, address(raceDetour));
        countInside();
        if (failure == kDetourNoError) failure = remove(pointer, address(raceDetour));
        countInside();
    }
    stop = true;
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(failure, kDetourNoError)
        << "cycle " << cycles << ": " << intercept::errorText(failure);
    EXPECT_EQ(inside, 0) << "threads still in the handler after a commit returned";
    EXPECT_EQ(bytesAt(target), bytes);
}

// A thread that waits for the signal with sigwait in short turns shows it as free for a
// moment at each turn, while the kernel swaps its masks. A commit must never take such a
// moment for a thread that takes signals: sent then, the signal goes to the program.
TEST(LivePatch, AThreadWaitingForTheSignalInShortTurnsIsNeverSentIt) {
    void* target = address(intercept_asm_race);
    const auto bytes = bytesAt(target);
    void* pointer = target;
    const int signal = takenStopSignal(target);
    ASSERT_GT(signal, 0) << "no single handler of the library's found";

    const OneProcessor one;
    std::atomic<int> waiting{0};
    std::atomic<int> taken{0};
    std::thread waiter([&] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, signal);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        waiting = 1;
        const timespec turn{0, 20'000};
        while (waiting.load() == 1) {
            if (sigtimedwait(&set, nullptr, &turn) == signal) taken.fetch_add(1);
        }
    });
    while (waiting.load() != 1) std::this_thread::yield();

    int attempts = 0, other = 0;
    DetourResult last = kDetourNoError;
    for (; attempts < 300 && taken.load() == 0; ++attempts) {
        const DetourResult result = replace(pointer, address(raceDetour));
        if (result == kDetourNoError) remove(pointer, address(raceDetour));
        if (result != kDetourStopSignalTaken) {
            ++other;
            last = result;
        }
    }
    // Time for a signal on its way to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    waiting = 2;
    waiter.join();
    EXPECT_EQ(taken.load(), 0) << "sigwait received the library's signal, attempt " << attempts;
    EXPECT_EQ(other, 0) << "last: " << intercept::errorText(last);
    EXPECT_EQ(bytesAt(target), bytes);
}

// The program may take the signal over while a commit waits for a thread that blocks it.
// Then no signal may be sent any more: it would run the program's handler (or end the
// process), and the commit is refused as one whose signal was taken.
TEST(LivePatch, ASignalTakenOverDuringTheCommitIsNeverSentAndRefusesIt) {
    void* target = address(intercept_asm_race);
    const auto bytes = bytesAt(target);
    void* pointer = target;
    const int signal = takenStopSignal(target);
    ASSERT_GT(signal, 0) << "no single handler of the library's found";
    struct sigaction librarys {};
    ASSERT_EQ(sigaction(signal, nullptr, &librarys), 0);

    programsHandlerCalls = 0;
    std::atomic<int> step{0};
    std::thread program([&] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, signal);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        step = 1;
        while (step.load() == 1) std::this_thread::yield();
        // The commit has begun and waits for this thread to take signals again.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        struct sigaction own {};
        own.sa_handler = programsHandler;
        sigaction(signal, &own, nullptr);
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        while (step.load() == 2) std::this_thread::yield();
    });
    while (step.load() != 1) std::this_thread::yield();
    step = 2;
    const DetourResult refused = replace(pointer, address(raceDetour));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    step = 3;
    program.join();
    ASSERT_EQ(sigaction(signal, &librarys, nullptr), 0);

    EXPECT_EQ(refused, kDetourStopSignalTaken) << intercept::errorText(refused);
    EXPECT_EQ(programsHandlerCalls.load(), 0) << "the program's handler ran the library's signal";
    EXPECT_EQ(pointer, target);
    EXPECT_EQ(bytesAt(target), bytes);
    ASSERT_EQ(replace(pointer, address(raceDetour)), kDetourNoError);
    ASSERT_EQ(remove(pointer, address(raceDetour)), kDetourNoError);
}

// The state letter of a thread of this process, from its stat file; 0 when it is gone.
char threadState(pid_t tid) {
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::size_t end = text.rfind(") ");
    return end == std::string::npos || end + 2 >= text.size() ? 0 : text[end + 2];
}

// Whether the signal waits, sent, for the thread to take it.
bool signalPendingFor(pid_t tid, int signal) {
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/status");
    for (std::string line; std::getline(file, line);) {
        if (line.rfind("SigPnd:", 0) == 0) {
            const std::uint64_t mask = std::strtoull(line.c_str() + 7, nullptr, 16);
            return (mask >> (signal - 1) & 1) != 0;
        }
    }
    return false;
}

std::atomic<int> vforkChildMayEnd{0};
alignas(16) char vforkChildStack[64 * 1024];

// The child of a vfork-style clone: it shares its parent's memory, and the parent waits,
// taking no signal but a fatal one, until it ends.
int vforkChild(void*) {
    while (vforkChildMayEnd.load() == 0) syscall(SYS_sched_yield);
    syscall(SYS_exit, 0);
    return 0;
}

// The program may take the signal over after the commit has sent it: the signal then meets
// the program's handler and never arrives. The thread it was sent to looked asleep (waiting
// for a vfork child, when a signal stays pending until the child ends), and the program
// takes over between the send and the arrival. The commit is refused as one whose signal was
// taken, not as one with a thread that could not be stopped.
TEST(LivePatch, ASignalTakenOverAfterItWasSentRefusesTheCommitAsTaken) {
    void* target = address(intercept_asm_race);
    const auto bytes = bytesAt(target);
    void* pointer = target;
    const int signal = takenStopSignal(target);
    ASSERT_GT(signal, 0) << "no single handler of the library's found";
    struct sigaction librarys {};
    ASSERT_EQ(sigaction(signal, nullptr, &librarys), 0);

    programsHandlerCalls = 0;
    vforkChildMayEnd = 0;
    std::atomic<pid_t> heldTid{0};
    std::atomic<pid_t> child{0};
    std::thread held([&] {
        heldTid = static_cast<pid_t>(syscall(SYS_gettid));
        child = clone(vforkChild, vforkChildStack + sizeof vforkChildStack,
                      CLONE_VM | CLONE_VFORK | SIGCHLD, nullptr);
    });
    while (heldTid.load() == 0) std::this_thread::yield();
    // Once it waits for its child.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (threadState(heldTid) != 'D' && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const bool waitsForChild = threadState(heldTid) == 'D';

    std::atomic<int> step{0};
    bool sawTheSend = false;
    std::thread program([&] {
        // Never sent the signal itself: the commit waits for it to take signals.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, signal);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        step = 1;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!signalPendingFor(heldTid, signal) && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        sawTheSend = signalPendingFor(heldTid, signal);
        struct sigaction own {};
        own.sa_handler = programsHandler;
        sigaction(signal, &own, nullptr);
        vforkChildMayEnd = 1;
        while (step.load() == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (step.load() != 1) std::this_thread::yield();
    const DetourResult refused =
        waitsForChild ? replace(pointer, address(raceDetour)) : kDetourInvalidOperation;
    vforkChildMayEnd = 1;
    step = 2;
    program.join();
    held.join();
    if (child.load() > 0) waitpid(child, nullptr, 0);
    ASSERT_EQ(sigaction(signal, &librarys, nullptr), 0);

    ASSERT_TRUE(waitsForChild) << "the thread never waited for its vfork child";
    EXPECT_TRUE(sawTheSend) << "the signal was never sent to the waiting thread";
    EXPECT_EQ(refused, kDetourStopSignalTaken) << intercept::errorText(refused);
    EXPECT_EQ(pointer, target);
    EXPECT_EQ(bytesAt(target), bytes);
    ASSERT_EQ(replace(pointer, address(raceDetour)), kDetourNoError);
    ASSERT_EQ(remove(pointer, address(raceDetour)), kDetourNoError);
}

// A thread that waits long for a processor (other processes keep it busy, and the thread
// runs at the lowest priority) is not one that cannot be stopped: the commit waits until it
// has taken the signal, however loaded the machine.
TEST(LivePatch, AThreadStarvedOfProcessorTimeIsWaitedFor) {
    constexpr int kHogs = 4;
    void* target = address(intercept_asm_race);
    const auto bytes = bytesAt(target);
    int cpu = 0;
    std::vector<pid_t> hogs;
    {
        const OneProcessor one;  // the hogs inherit it
        cpu = one.cpu();
        for (int n = 0; n < kHogs; ++n) {
            const pid_t hog = fork();
            if (hog == 0) {
                for (std::atomic<unsigned> spin{0};;) spin.fetch_add(1, std::memory_order_relaxed);
            }
            if (hog > 0) hogs.push_back(hog);
        }
    }
    std::atomic<int> step{0};
    std::atomic<long> turns{0};
    std::thread starved([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        sched_setaffinity(0, sizeof one, &one);
        sched_param lowest{};
        pthread_setschedparam(pthread_self(), SCHED_IDLE, &lowest);
        step = 1;
        while (step.load() == 1) turns.fetch_add(1, std::memory_order_relaxed);
    });
    while (step.load() != 1) std::this_thread::yield();

    // Until it waits for the processor, not just got it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int still = 0; still < 20 && std::chrono::steady_clock::now() < deadline;) {
        const long before = turns.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        still = turns.load() == before ? still + 1 : 0;
    }
    void* pointer = target;
    const DetourResult replaced = replace(pointer, address(raceDetour));
    for (const pid_t hog : hogs) kill(hog, SIGKILL);
    for (const pid_t hog : hogs) waitpid(hog, nullptr, 0);
    const DetourResult removed =
        replaced == kDetourNoError ? remove(pointer, address(raceDetour)) : kDetourNoError;
    step = 2;
    starved.join();
    EXPECT_EQ(hogs.size(), static_cast<std::size_t>(kHogs));
    EXPECT_EQ(replaced, kDetourNoError) << intercept::errorText(replaced);
    EXPECT_EQ(removed, kDetourNoError) << intercept::errorText(removed);
    EXPECT_EQ(bytesAt(target), bytes);
}

#else

// The count keeps the loop a loop: with no effect it would be undefined, and clang-cl, for
// which YieldProcessor is empty, turns it into a trap.
std::atomic<unsigned> spins{0};

DWORD WINAPI spin(void* started) {
    static_cast<std::atomic<bool>*>(started)->store(true);
    for (;;) spins.fetch_add(1, std::memory_order_relaxed);
}

// A thread spinning in plain code: one suspended before it has started may be inside the
// system's thread start-up, holding its locks.
HANDLE spinningThread() {
    std::atomic<bool> started{false};
    HANDLE thread = CreateThread(nullptr, 0, spin, &started, 0, nullptr);
    if (thread == nullptr) return nullptr;
    while (!started.load()) Sleep(0);
    return thread;
}

// Places the suspended `thread` just after the first instruction (push rbp) of the code at
// `entry`, on a stack of its own, as if it had called it with `argument` from
// intercept_asm_park_return.
void placeAfterFirstInstruction(HANDLE thread, const std::uint8_t* entry, int argument) {
    alignas(16) static std::uint8_t stack[64 * 1024];
    CONTEXT context{};
    context.ContextFlags = CONTEXT_FULL;
    ASSERT_TRUE(GetThreadContext(thread, &context));
    const auto base =
        reinterpret_cast<std::uintptr_t>(stack + sizeof stack - 256) & ~std::uintptr_t{15};
    const auto back = reinterpret_cast<std::uint64_t>(&intercept_asm_park_return);
    std::memcpy(reinterpret_cast<void*>(base - 8), &back, 8);
    std::memcpy(reinterpret_cast<void*>(base - 16), &context.Rbp, 8);
    context.Rsp = base - 16;
    context.Rip = reinterpret_cast<DWORD64>(entry + 1);
    context.Rcx = static_cast<DWORD64>(argument);
    ASSERT_TRUE(SetThreadContext(thread, &context));
}

std::uintptr_t instructionPointer(HANDLE thread) {
    CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL;
    if (!GetThreadContext(thread, &context)) return 0;
    return static_cast<std::uintptr_t>(context.Rip);
}

// Lets the parked thread run to its result, then ends it.
int finish(HANDLE thread) {
    ResumeThread(thread);
    const bool returned = waitFor([] { return std::atomic_ref(interceptParkResult).load() != 0; });
    TerminateThread(thread, 0);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return returned ? interceptParkResult : 0;
}

// A thread suspended right after the target's first instruction when the replacement is
// committed goes on in the trampoline; one suspended inside the trampoline when the
// replacement is removed goes on in the original, and the freed trampoline is never run.
TEST(LivePatch, AThreadStoppedInsideThePatchedBytesIsMovedAndReturnsTheRightValue) {
    auto* target = reinterpret_cast<std::uint8_t*>(address(intercept_asm_parked));
    const auto bytes = bytesAt(target);

    HANDLE first = spinningThread();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(SuspendThread(first), static_cast<DWORD>(-1));
    placeAfterFirstInstruction(first, target, 7);
    interceptParkResult = 0;
    void* wayBack = target;
    ASSERT_EQ(replace(wayBack, address(parkDetour)), kDetourNoError);
    auto* trampoline = static_cast<std::uint8_t*>(wayBack);
    // The trampoline's first instructions are plain copies, so the place matches one to one.
    EXPECT_EQ(instructionPointer(first), reinterpret_cast<std::uintptr_t>(trampoline + 1));
    EXPECT_EQ(finish(first), 26);
    EXPECT_EQ(call(target, 7), -1);

    HANDLE second = spinningThread();
    ASSERT_NE(second, nullptr);
    ASSERT_NE(SuspendThread(second), static_cast<DWORD>(-1));
    placeAfterFirstInstruction(second, trampoline, 7);
    interceptParkResult = 0;
    ASSERT_EQ(remove(wayBack, address(parkDetour)), kDetourNoError);
    EXPECT_EQ(instructionPointer(second), reinterpret_cast<std::uintptr_t>(target + 1));
    EXPECT_EQ(finish(second), 26);
    EXPECT_EQ(bytesAt(target), bytes);
}

// A thread about to take the relay of a far detour when the replacement is removed goes to
// the detour itself: the relay goes away with the trampoline beside it.
TEST(LivePatch, AThreadAtTheRelayOfARemovedFarDetourGoesToTheDetour) {
    static const unsigned char kReturn999[] = {0xB8, 0xE7, 0x03, 0x00, 0x00, 0xC3};
    void* target = address(intercept_asm_far_victim);
    void* farDetour = intercept_test::placeCodeFarFrom(target, kReturn999, sizeof kReturn999);
    if (farDetour == nullptr) GTEST_SKIP() << "no free address space 4 GiB away";
    const auto bytes = bytesAt(target);
    void* wayBack = target;
    ASSERT_EQ(replace(wayBack, farDetour), kDetourNoError);
    const auto* entry = static_cast<const std::uint8_t*>(target);
    ASSERT_EQ(entry[0], 0xE9);
    std::int32_t offset;
    std::memcpy(&offset, entry + 1, sizeof offset);
    const std::uint8_t* relay = entry + 5 + offset;
    ASSERT_NE(static_cast<const void*>(relay), farDetour) << "no relay between them";

    HANDLE thread = spinningThread();
    ASSERT_NE(thread, nullptr);
    ASSERT_NE(SuspendThread(thread), static_cast<DWORD>(-1));
    // As if it had called the target and taken its jump, not yet the relay's.
    alignas(16) static std::uint8_t stack[64 * 1024];
    CONTEXT context{};
    context.ContextFlags = CONTEXT_FULL;
    ASSERT_TRUE(GetThreadContext(thread, &context));
    const auto base =
        reinterpret_cast<std::uintptr_t>(stack + sizeof stack - 256) & ~std::uintptr_t{15};
    const auto back = reinterpret_cast<std::uint64_t>(&intercept_asm_park_return);
    std::memcpy(reinterpret_cast<void*>(base - 8), &back, 8);
    context.Rsp = base - 8;
    context.Rip = reinterpret_cast<DWORD64>(relay);
    ASSERT_TRUE(SetThreadContext(thread, &context));
    interceptParkResult = 0;

    ASSERT_EQ(remove(wayBack, farDetour), kDetourNoError);
    const std::uintptr_t at = instructionPointer(thread);
    EXPECT_EQ(at, reinterpret_cast<std::uintptr_t>(farDetour));
    if (at != reinterpret_cast<std::uintptr_t>(farDetour)) {
        // Left at the freed relay: it must not run.
        TerminateThread(thread, 0);
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        return;
    }
    EXPECT_EQ(finish(thread), 999);
    EXPECT_EQ(bytesAt(target), bytes);
}

#endif

}  // namespace

// Replacing and removing functions while other threads run them: every commit stops the
// other threads and moves those caught in the rewritten bytes.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <linux/futex.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/detours.h"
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
    std::thread deaf([&] {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        step = 1;
        while (step.load() == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        pthread_sigmask(SIG_UNBLOCK, &all, nullptr);
        step = 3;
    });
    while (step.load() != 1) std::this_thread::yield();

    void* pointer = target;
    const DetourResult refused = replace(pointer, address(raceDetour));
    step = 2;
    deaf.join();
    EXPECT_EQ(refused, kDetourThreadNotStopped) << intercept::errorText(refused);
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
    ASSERT_EQ(replace(pointer, address(raceDetour)), kDetourNoError);
    ASSERT_EQ(remove(pointer, address(raceDetour)), kDetourNoError);
    const int signal = stopSignalOfTheLibrary();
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

// The live readers on this process's own threads: the kernel's real files, read into the
// reader's fixed buffers and taken apart, for a thread that runs, one that waits in sigwait,
// one that blocks a signal, and one that has gone.
#include "intercept/threads_posix_task.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

namespace task = intercept::threads::task;
using intercept::threads::proc::TaskState;
using intercept::threads::standing::Call;

// Real-time signals this test keeps to itself: the interception library takes the highest
// one nobody handles.
const int kWaited = SIGRTMIN + 2;
const int kOther = SIGRTMIN + 3;

std::vector<pid_t> listed() {
    std::vector<pid_t> tids;
    EXPECT_TRUE(task::forEachThread([&](pid_t tid) { tids.push_back(tid); }));
    return tids;
}

bool contains(const std::vector<pid_t>& tids, pid_t tid) {
    return std::find(tids.begin(), tids.end(), tid) != tids.end();
}

// Polls `done` for up to ten seconds; whether it came true.
template <typename Done>
bool eventually(Done&& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A thread that blocks kWaited and then either sleeps until it is ended or waits for kWaited
// in sigwait.
class Waiter {
  public:
    enum class Kind { Sleeps, Sigwaits };
    explicit Waiter(Kind kind) : kind_(kind) {
        thread_ = std::thread([this] {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, kWaited);
            pthread_sigmask(SIG_BLOCK, &set, nullptr);
            tid_.store(static_cast<pid_t>(::syscall(SYS_gettid)));
            if (kind_ == Kind::Sigwaits) {
                int received = 0;
                sigwait(&set, &received);
            } else {
                while (!end_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        while (tid_.load() == 0) std::this_thread::yield();
    }
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;
    ~Waiter() {
        end_.store(true);
        if (kind_ == Kind::Sigwaits) ::syscall(SYS_tgkill, ::getpid(), tid(), kWaited);
        thread_.join();
    }
    pid_t tid() const { return tid_.load(); }

  private:
    const Kind kind_;
    std::atomic<pid_t> tid_{0};
    std::atomic<bool> end_{false};
    std::thread thread_;
};

TEST(LiveReaders, TheCallingThreadRunsAndIsListed) {
    const pid_t self = task::currentTid();
    EXPECT_EQ(self, static_cast<pid_t>(::syscall(SYS_gettid)));
    EXPECT_TRUE(contains(listed(), self));
    EXPECT_TRUE(contains(listed(), ::getpid())) << "the main thread";
    EXPECT_EQ(task::stateOf(self), TaskState::Runnable);
    EXPECT_GT(task::cpuTimeNs(self), 0);
}

// Its own system-call file would show the read of it: another thread is looked at.
TEST(LiveReaders, AThreadOnAProcessorShowsAsRunning) {
    std::atomic<pid_t> tid{0};
    std::atomic<bool> end{false};
    std::thread spinner([&] {
        tid.store(static_cast<pid_t>(::syscall(SYS_gettid)));
        while (!end.load()) {
        }
    });
    while (tid.load() == 0) std::this_thread::yield();
    EXPECT_TRUE(eventually([&] { return task::callOf(tid.load(), kWaited) == Call::Running; }));
    EXPECT_TRUE(eventually([&] { return task::stateOf(tid.load()) == TaskState::Runnable; }));
    end.store(true);
    spinner.join();
}

TEST(LiveReaders, AThreadThatBlocksASignalShowsItInItsMask) {
    Waiter blocking(Waiter::Kind::Sleeps);
    const task::Mask mask = task::maskOf(blocking.tid(), kWaited);
    EXPECT_TRUE(mask.blocks);
    EXPECT_GE(mask.sleeps, 0);
    EXPECT_GE(mask.preemptions, 0);
    EXPECT_FALSE(task::maskOf(blocking.tid(), kOther).blocks);
    EXPECT_TRUE(contains(listed(), blocking.tid()));
}

TEST(LiveReaders, AThreadInSigwaitAwaitsTheSignalsOfItsSetAlone) {
    Waiter waiting(Waiter::Kind::Sigwaits);
    EXPECT_TRUE(eventually([&] {
        return task::callOf(waiting.tid(), kWaited) == Call::AwaitsStopSignal;
    })) << "never seen in its sigwait";
    EXPECT_EQ(task::callOf(waiting.tid(), kOther), Call::Other);
    EXPECT_EQ(task::stateOf(waiting.tid()), TaskState::Waiting);
}

TEST(LiveReaders, AThreadThatHasGoneHasEndedAndShowsNothing) {
    std::atomic<pid_t> gone{0};
    std::thread([&] { gone.store(static_cast<pid_t>(::syscall(SYS_gettid))); }).join();
    // Joined once it has cleared its id, a moment before the kernel lets it go.
    ASSERT_TRUE(eventually([&] { return !contains(listed(), gone.load()); }));
    EXPECT_EQ(task::stateOf(gone), TaskState::Ended);
    EXPECT_EQ(task::callOf(gone, kWaited), Call::Other);
    const task::Mask mask = task::maskOf(gone, kWaited);
    EXPECT_FALSE(mask.blocks);
    EXPECT_EQ(mask.sleeps, -1);
    EXPECT_EQ(mask.preemptions, -1);
    EXPECT_EQ(task::cpuTimeNs(gone), -1);
}

}  // namespace

// Function-local statics are built once, whichever threads race to them first: the symbol
// lookup's lock and the interception library's state rely on it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

std::atomic<int> constructions{0};
std::atomic<int> failuresLeft{0};

struct Slow {
    int value;
    Slow() : value(0) {
        constructions.fetch_add(1);
        // Long enough that every other thread arrives while this one is still building. (Not
        // sleep_for: the STL's newer runtime export for it is missing from Wine's msvcp140.)
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
        if (failuresLeft.fetch_sub(1) > 0) throw std::runtime_error("not this time");
        value = 42;
    }
};

const Slow& raced() {
    static const Slow instance;
    return instance;
}

const Slow& racedAfterFailures() {
    static const Slow instance;
    return instance;
}

const Slow& waitedOnWhileItThrows() {
    static const Slow instance;
    return instance;
}

// Starts `count` threads together on `body` and waits for them.
template <class Body>
void race(int count, Body body) {
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            body(i);
        });
    }
    go.store(true);
    for (std::thread& thread : threads) thread.join();
}

TEST(ThreadSafeStatics, RacingThreadsBuildTheStaticOnceAndAllSeeItBuilt) {
    constexpr int kThreads = 8;
    constructions.store(0);
    failuresLeft.store(0);
    std::vector<int> seen(kThreads, -1);
    std::vector<const Slow*> where(kThreads, nullptr);
    race(kThreads, [&](int i) {
        const Slow& s = raced();
        seen[i] = s.value;
        where[i] = &s;
    });
    EXPECT_EQ(constructions.load(), 1);
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(seen[i], 42) << "thread " << i;
        EXPECT_EQ(where[i], where[0]) << "thread " << i;
    }
}

TEST(ThreadSafeStatics, AConstructorThatThrowsIsTriedAgainByTheNextCaller) {
    constexpr int kThreads = 4;
    constructions.store(0);
    failuresLeft.store(2);
    std::atomic<int> threw{0};
    std::vector<int> seen(kThreads, -1);
    race(kThreads, [&](int i) {
        for (;;) {
            try {
                seen[i] = racedAfterFailures().value;
                return;
            } catch (const std::runtime_error&) {
                threw.fetch_add(1);
            }
        }
    });
    EXPECT_EQ(threw.load(), 2);
    EXPECT_EQ(constructions.load(), 3);
    for (int value : seen) EXPECT_EQ(value, 42);
}

// The first builder throws and goes away without trying again; a thread that waits on the
// static meanwhile must be woken by that failure and build it itself. Were the wake-up lost,
// it would wait for good: the deadline turns that into a failure.
TEST(ThreadSafeStatics, AWaiterIsWokenByAFailedBuildAndBuildsItItself) {
    constructions.store(0);
    failuresLeft.store(1);
    std::atomic<bool> firstThrew{false};
    std::thread first([&] {
        try {
            waitedOnWhileItThrows();
        } catch (const std::runtime_error&) {
            firstThrew.store(true);
        }
    });
    std::atomic<int> waiterSaw{-1};
    std::thread waiter([&] {
        // Arrives while the first thread is still building.
        while (constructions.load() == 0) std::this_thread::yield();
        waiterSaw.store(waitedOnWhileItThrows().value);
    });
    first.join();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (waiterSaw.load() == -1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    if (waiterSaw.load() == -1) {
        waiter.detach();  // asleep for good; the process ends around it
        FAIL() << "the waiting thread was never woken";
    }
    waiter.join();
    EXPECT_TRUE(firstThrew.load());
    EXPECT_EQ(waiterSaw.load(), 42);
    EXPECT_EQ(constructions.load(), 2);
}

}  // namespace

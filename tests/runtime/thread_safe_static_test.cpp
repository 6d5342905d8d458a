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

}  // namespace

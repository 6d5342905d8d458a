// The slot word the stop signal's handler and the committer share: thread id and step in one
// atomic word, so that a late signal can claim only the slot set out for its own thread.
#include "intercept/threads_posix_signal.h"

#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <set>

namespace intercept::threads::stop_signal {

void PrintTo(const SlotWord& word, std::ostream* os) {
    *os << "thread " << word.tid << " at step " << static_cast<int>(word.step);
}

}  // namespace intercept::threads::stop_signal

namespace {

using intercept::threads::stop_signal::Slot;
using intercept::threads::stop_signal::SlotWord;
using enum intercept::threads::stop_signal::Step;

constexpr pid_t kTids[] = {1, 4194304, INT_MAX};
constexpr intercept::threads::stop_signal::Step kSteps[] = {
    kDeferred, kSignaled, kArriving, kArrived, kReleased, kDone, kGone, kAbandoned};

TEST(SlotWord, EveryThreadAndStepComesBackAsItWentInAndPacksApart) {
    std::set<std::uint64_t> packed;
    for (const pid_t tid : kTids) {
        for (const auto step : kSteps) {
            const SlotWord word{tid, step};
            EXPECT_EQ(SlotWord::unpack(word.pack()), word) << tid << " " << int(step);
            packed.insert(word.pack());
        }
    }
    EXPECT_EQ(packed.size(), std::size(kTids) * std::size(kSteps));
}

TEST(SlotWord, AWordMovesOnOnlyFromTheThreadAndStepItHolds) {
    struct {
        const char* name;
        SlotWord holds;
        bool moves;
    } const cases[] = {
        {"its own thread, signalled", {7, kSignaled}, true},
        {"given since to another thread", {8, kSignaled}, false},
        {"a thread with the same low bits", {7 + (1 << 16), kSignaled}, false},
        {"abandoned", {7, kAbandoned}, false},
        {"deferred", {7, kDeferred}, false},
    };
    for (const auto& c : cases) {
        Slot slot;
        slot.store(c.holds);
        EXPECT_EQ(slot.advance({7, kSignaled}, {7, kArriving}), c.moves) << c.name;
        EXPECT_EQ(slot.load(), (c.moves ? SlotWord{7, kArriving} : c.holds)) << c.name;
    }
}

}  // namespace

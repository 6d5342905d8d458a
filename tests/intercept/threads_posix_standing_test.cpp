// The rule that decides whether a thread may be sent the stop signal, on canned readings of
// the kernel's view of a thread: each race it exists for played at the instant it matters,
// which a timing test meets only by luck.
#include "intercept/threads_posix_standing.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>

namespace {

using intercept::threads::standing::Call;
using intercept::threads::standing::Earlier;
using intercept::threads::standing::judge;
using intercept::threads::standing::Reading;
using intercept::threads::standing::Standing;

constexpr long long kMs = 1'000'000;

// A look at a thread, at `wall` with `cpu` of processor time, and its counts of sleeps and
// preemptions.
Reading look(Call call, long long wall, long long cpu, long long sleeps = 10,
             long long preemptions = 5, bool blocks = false) {
    return Reading{call, blocks, sleeps, preemptions, cpu, wall};
}

Reading blocking(Call call) {
    return look(call, 0, 0, 10, 5, true);
}

// What the last judgement saw: 10 sleeps, 5 preemptions, 100 ms of processor time.
constexpr Earlier kEarlier{10, 5, 100 * kMs};

struct Case {
    const char* name;
    Earlier earlier;
    Reading first;
    Reading second;
    Standing expected;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class ProofRule : public testing::TestWithParam<Case> {};

TEST_P(ProofRule, JudgesTheThreadFromBothLooks) {
    const Case& c = GetParam();
    Earlier seen;
    EXPECT_EQ(judge(c.earlier, c.first, c.second, seen), c.expected);
}

// The first look at 0 ms with 200 ms of processor time; the second 1 ms later.
INSTANTIATE_TEST_SUITE_P(
    Readings, ProofRule,
    testing::Values(
        // Waiting for the signal: the program has taken it.
        Case{"AwaitsAtTheFirstLook", kEarlier, look(Call::AwaitsStopSignal, 0, 200 * kMs),
             look(Call::Other, kMs, 200 * kMs), Standing::Awaited},
        // The wait began between the looks: at the first the signal was free.
        Case{"AwaitsFromTheSecondLookOn", kEarlier, look(Call::Other, 0, 200 * kMs),
             look(Call::AwaitsStopSignal, kMs, 200 * kMs), Standing::Awaited},
        Case{"BlocksAtTheFirstLook", kEarlier, blocking(Call::Other),
             look(Call::Other, kMs, 200 * kMs), Standing::Blocked},
        // It blocked the signal between the looks.
        Case{"BlocksFromTheSecondLookOn", kEarlier, look(Call::Other, 0, 200 * kMs),
             blocking(Call::Other), Standing::Blocked},
        // Asleep in another call at both looks: it takes the signal there.
        Case{"AsleepAtBothLooks", Earlier{}, look(Call::Other, 0, 200 * kMs),
             look(Call::Other, kMs, 200 * kMs), Standing::Free},
        // Woken between the looks, maybe out of a sigwait whose mask is not yet put back.
        Case{"AsleepThenRunning", kEarlier, look(Call::Other, 0, 200 * kMs),
             look(Call::Running, kMs, 200 * kMs, 11), Standing::Unsure},
        Case{"RunningThenAsleep", kEarlier, look(Call::Running, 0, 200 * kMs),
             look(Call::Other, kMs, 200 * kMs, 11), Standing::Unsure},
        // Just back from a sigwait and waiting for a processor: it shows as running, the
        // signal as free, and it hardly runs.
        Case{"RunnableButHardlyRunning", Earlier{}, look(Call::Running, 0, 200 * kMs),
             look(Call::Running, kMs, 200 * kMs + kMs / 10), Standing::Unsure},
        Case{"RanAllAlong", Earlier{}, look(Call::Running, 0, 200 * kMs),
             look(Call::Running, kMs, 201 * kMs), Standing::Free},
        Case{"RanThreeQuartersOfTheTime", Earlier{}, look(Call::Running, 0, 200 * kMs),
             look(Call::Running, 4000, 200 * kMs + 3000), Standing::Free},
        Case{"RanJustUnderThreeQuarters", Earlier{}, look(Call::Running, 0, 200 * kMs),
             look(Call::Running, 4000, 200 * kMs + 2999), Standing::Unsure},
        // Both looks at one tick of the clock say nothing about how it ran.
        Case{"NoTimeBetweenTheLooks", Earlier{}, look(Call::Running, 0, 200 * kMs),
             look(Call::Running, 0, 200 * kMs), Standing::Unsure},
        // Since the last judgement it ran and was put off a processor, and never slept.
        Case{"PreemptedOnlySinceTheLastJudgement", kEarlier, look(Call::Running, 0, 200 * kMs),
             look(Call::Running, kMs, 200 * kMs, 10, 6), Standing::Free},
        // It slept once since: that sleep may have been a sigwait it is just back from.
        Case{"PreemptedButAlsoSleptSinceTheLastJudgement", kEarlier,
             look(Call::Running, 0, 200 * kMs), look(Call::Running, kMs, 200 * kMs, 11, 6),
             Standing::Unsure},
        Case{"NeverPreemptedSinceTheLastJudgement", kEarlier, look(Call::Running, 0, 200 * kMs),
             look(Call::Running, kMs, 200 * kMs, 10, 5), Standing::Unsure},
        // A preemption counted, but it has not run since the last judgement saw it.
        Case{"PreemptedButNotRunSinceTheLastJudgement", kEarlier, look(Call::Running, 0, 100 * kMs),
             look(Call::Running, kMs, 100 * kMs, 10, 6), Standing::Unsure},
        // No last judgement, and a status whose sleep count could not be read.
        Case{"NoLastJudgementAndNoSleepCount", Earlier{}, look(Call::Running, 0, 200 * kMs),
             look(Call::Running, kMs, 200 * kMs, -1, 6), Standing::Unsure}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The next judgement compares with the second look, the later one.
TEST(ProofRuleMemory, WhatTheNextJudgementComparesWithIsTheSecondLook) {
    Earlier seen;
    judge(kEarlier, look(Call::Running, 0, 200 * kMs, 10, 5),
          look(Call::Running, kMs, 201 * kMs, 12, 7), seen);
    EXPECT_EQ(seen.sleeps, 12);
    EXPECT_EQ(seen.preemptions, 7);
    EXPECT_EQ(seen.cpuNs, 201 * kMs);
}

// A look that answers from the call or the mask alone weighs no proof, and keeps no memory:
// the reader stopped there, and the rest of the readings are not the thread's.
TEST(ProofRuleMemory, AnAnswerFromTheCallOrTheMaskLeavesTheMemoryAlone) {
    const Earlier untouched{1, 2, 3};
    for (const auto& [first, second] :
         {std::pair{look(Call::AwaitsStopSignal, 0, 0), Reading{}},
          std::pair{blocking(Call::Other), Reading{}},
          std::pair{look(Call::Other, 0, 0), look(Call::AwaitsStopSignal, 0, 0)},
          std::pair{look(Call::Other, 0, 0), blocking(Call::Other)}}) {
        Earlier seen = untouched;
        judge(kEarlier, first, second, seen);
        EXPECT_EQ(seen.sleeps, untouched.sleeps);
        EXPECT_EQ(seen.preemptions, untouched.preemptions);
        EXPECT_EQ(seen.cpuNs, untouched.cpuNs);
    }
}

}  // namespace

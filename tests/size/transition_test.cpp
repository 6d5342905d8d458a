#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

#include "size_fixture.h"

namespace mirrel::testing {
namespace {

namespace layout = host::layout;

constexpr float kSixtieth = 0.016666668f;

struct FieldValues {
    float f1EC, f248, f19C, f1E4, f1DC, f1E0, f1A0, f198;
};

FieldValues readFields(const testbed::TestbedEngine& engine) {
    return {engine.field(layout::kField1EC), engine.field(layout::kField248),
            engine.field(layout::kField19C), engine.field(layout::kField1E4),
            engine.field(layout::kField1DC), engine.field(layout::kField1E0),
            engine.field(layout::kField1A0), engine.field(layout::kField198)};
}

TEST_F(SizeControlTest, BeginPlayCapturesTheEightFields) {
    engine_.spawnCharacter();
    const float values[] = {11.0f, 22.0f, 33.0f, 44.0f, 55.0f, 66.0f, 77.0f, 88.0f};
    const std::size_t offsets[] = {layout::kField1EC, layout::kField248, layout::kField19C,
                                   layout::kField1E4, layout::kField1DC, layout::kField1E0,
                                   layout::kField1A0, layout::kField198};
    for (int i = 0; i < 8; ++i) engine_.setField(offsets[i], values[i]);
    sizeState.currentScale = 0.5f;
    sizeState.targetScale = 2.0f;

    ::testing::internal::CaptureStdout();
    beginPlay();
    EXPECT_EQ(console(), "[MirrelGorvan] Got Player\n");

    const BaseMovementValues& b = sizeState.base;
    EXPECT_EQ(b.saved1EC, 11.0f);
    EXPECT_EQ(b.saved248, 22.0f);
    EXPECT_EQ(b.saved19C, 33.0f);
    EXPECT_EQ(b.saved1E4, 44.0f);
    EXPECT_EQ(b.saved1DC, 55.0f);
    EXPECT_EQ(b.saved1E0, 66.0f);
    EXPECT_EQ(b.saved1A0, 77.0f);
    EXPECT_EQ(b.saved198, 88.0f);
    EXPECT_EQ(sizeState.character, engine_.character());
    // The scales belong to the player, not to the capture.
    EXPECT_EQ(sizeState.currentScale, 0.5f);
    EXPECT_EQ(sizeState.targetScale, 2.0f);
}

TEST_F(SizeControlTest, ShrinkingToFourFifthsAtSixtyTicksASecondEndsOnTheSnappingTick) {
    beginPlay();
    const FieldValues base = readFields(engine_);
    sizeState.targetScale = 0.8f;
    sizeState.transitionPending = true;

    // The remaining distance 0.2 shrinks by 0.8/60 per tick and first reaches 0.01 on the
    // 224th tick (0.2 * (1 - 0.8/60)^n <= 0.01).
    int ticks = 0;
    float previous = 1.0f;
    while (sizeState.transitionPending && ticks < 1000) {
        const auto lines = tick(kSixtieth);
        ++ticks;
        ASSERT_EQ(lines.size(), 1u) << "one speed line per tick of a transition";
        const float applied = engine_.actorScale().x;
        EXPECT_EQ(engine_.actorScale().y, applied);
        EXPECT_EQ(engine_.actorScale().z, applied);
        if (sizeState.transitionPending) {
            EXPECT_GT(applied, 0.81f) << "tick " << ticks;
            EXPECT_LT(applied, previous) << "tick " << ticks;
        }
        previous = applied;
    }
    EXPECT_EQ(ticks, 224);
    EXPECT_EQ(engine_.actorScale().x, 0.8f) << "the last tick applies exactly the target";
    EXPECT_EQ(sizeState.currentScale, 0.8f);

    const FieldValues now = readFields(engine_);
    EXPECT_EQ(now.f1EC, base.f1EC * 0.8f);
    EXPECT_EQ(now.f248, base.f248 * 0.8f);
    EXPECT_EQ(now.f19C, base.f19C * 0.8f);
    EXPECT_EQ(now.f1E4, base.f1E4 * 0.8f);
    EXPECT_EQ(now.f1DC, base.f1DC * 0.8f);
    EXPECT_EQ(now.f1E0, base.f1E0 * 0.8f);
    EXPECT_EQ(now.f1A0, base.f1A0 * 0.8f);
    EXPECT_EQ(now.f198, base.f198 * 0.8f);

    EXPECT_TRUE(tick(kSixtieth).empty()) << "no transition, no line";
    EXPECT_EQ(engine_.setActorScaleCalls(), 224);
}

struct LongTickCase {
    const char* name;
    float seconds;
    float expectedScale;
    bool arrives;
};

void PrintTo(const LongTickCase& c, std::ostream* os) {
    *os << c.name;
}

class LongTickTest : public SizeControlTest, public ::testing::WithParamInterface<LongTickCase> {};

// The fraction covered is limited to the whole distance: from 1.25 s on a tick lands on the
// target, where an unlimited one would overshoot (past 2.5 s even further than it started).
// Below 1.25 s the step is exactly the unlimited one; a negative frame does not move.
TEST_P(LongTickTest, LandsOnTheTargetAtMost) {
    beginPlay();
    sizeState.targetScale = 0.8f;
    sizeState.transitionPending = true;
    EXPECT_EQ(tick(GetParam().seconds).size(), 1u);
    EXPECT_EQ(engine_.actorScale().x, GetParam().expectedScale);
    EXPECT_EQ(sizeState.currentScale, GetParam().expectedScale);
    EXPECT_EQ(sizeState.transitionPending, !GetParam().arrives);
}

INSTANTIATE_TEST_SUITE_P(
    Ticks, LongTickTest,
    ::testing::Values(LongTickCase{"Half", 0.5f, 1.0f + (0.8f - 1.0f) * (0.8f * 0.5f), false},
                      LongTickCase{"Shorter", 1.1f, 1.0f + (0.8f - 1.0f) * (0.8f * 1.1f), false},
                      LongTickCase{"TheWhole", 1.25f, 0.8f, true},
                      LongTickCase{"Two", 2.0f, 0.8f, true},
                      LongTickCase{"TwoAndAHalf", 2.5f, 0.8f, true},
                      LongTickCase{"Three", 3.0f, 0.8f, true},
                      LongTickCase{"Largest", std::numeric_limits<float>::max(), 0.8f, true},
                      LongTickCase{"Negative", -1.0f, 1.0f, false}),
    [](const ::testing::TestParamInfo<LongTickCase>& info) { return info.param.name; });

// A frame of unknown length leaves everything as it was; the next real one goes on.
TEST_F(SizeControlTest, NonFiniteFramesDoNothing) {
    beginPlay();
    const float walking = engine_.field(layout::kField1DC);
    sizeState.targetScale = 0.8f;
    sizeState.transitionPending = true;
    for (const float seconds :
         {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
          std::numeric_limits<float>::quiet_NaN()}) {
        SCOPED_TRACE(seconds);
        EXPECT_TRUE(tick(seconds).empty());
        EXPECT_EQ(sizeState.currentScale, 1.0f);
        EXPECT_TRUE(sizeState.transitionPending);
        EXPECT_EQ(engine_.setActorScaleCalls(), 0);
        EXPECT_EQ(engine_.field(layout::kField1DC), walking);
    }
    tick(kSixtieth);
    EXPECT_EQ(sizeState.currentScale, 1.0f + (0.8f - 1.0f) * (0.8f * kSixtieth));
}

TEST_F(SizeControlTest, TheSpeedLineShowsTheVelocityLength) {
    beginPlay();
    engine_.setVelocity(3.0f, 4.0f, 0.0f);
    sizeState.transitionPending = true;  // already at the target: one applying tick
    EXPECT_EQ(tick(kSixtieth), std::vector<std::string>{"[MirrelGorvan] Speed: 5.000000"});
    engine_.setVelocity(600.0f, 0.0f, 0.0f);
    sizeState.transitionPending = true;
    EXPECT_EQ(tick(kSixtieth), std::vector<std::string>{"[MirrelGorvan] Speed: 600.000000"});
}

TEST_F(SizeControlTest, APendingTransitionWithoutACharacterWaitsUntouched) {
    sizeState.targetScale = 0.5f;
    sizeState.transitionPending = true;
    EXPECT_TRUE(tick(1.0f).empty());
    EXPECT_TRUE(sizeState.transitionPending);
    EXPECT_EQ(sizeState.currentScale, 1.0f);
    EXPECT_EQ(engine_.setActorScaleCalls(), 0);
}

// Another begin-play for the character already captured (a second player controller, say)
// finds its values already scaled: the base stays, or the size would compound.
TEST_F(SizeControlTest, TheSameCharacterKeepsItsBaseANewOneIsCaptured) {
    beginPlay();
    const float walking = engine_.field(layout::kField1DC);
    sizeState.targetScale = 0.8f;
    sizeState.transitionPending = true;
    tick(1.25f);
    ASSERT_EQ(engine_.field(layout::kField1DC), walking * 0.8f);

    beginPlay();
    EXPECT_EQ(sizeState.base.saved1DC, walking);
    sizeState.targetScale = 1.0f;
    sizeState.transitionPending = true;
    tick(1.25f);
    EXPECT_EQ(engine_.field(layout::kField1DC), walking) << "back at size 1, back at the base";

    // A new character is captured as it is, whatever size the module last applied.
    sizeState.targetScale = 0.5f;
    sizeState.transitionPending = true;
    tick(1.25f);
    engine_.spawnCharacter();
    engine_.setField(layout::kField1DC, 700.0f);
    beginPlay();
    EXPECT_EQ(sizeState.base.saved1DC, 700.0f);
    EXPECT_EQ(sizeState.currentScale, 0.5f) << "the next transition starts from the last size";
}

}  // namespace
}  // namespace mirrel::testing

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "size_fixture.h"
#include "tests/support/case_names.h"

namespace mirrel::test {
namespace {

namespace layout = host::layout;
using test::PrintTo;

constexpr float kSixtieth = 0.016666668f;

// The eight movement fields, in the order of layout::kMovementFields.
using FieldValues = std::array<float, std::size(layout::kMovementFields)>;

FieldValues readFields(const testbed::TestbedEngine& engine) {
    FieldValues values{};
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = engine.field(layout::kMovementFields[i].offset);
    }
    return values;
}

TEST_F(SizeControlTest, BeginPlayCapturesTheEightFields) {
    engine->spawnCharacter();
    const float values[] = {11.0f, 22.0f, 33.0f, 44.0f, 55.0f, 66.0f, 77.0f, 88.0f};
    for (std::size_t i = 0; i < std::size(values); ++i) {
        engine->setField(layout::kMovementFields[i].offset, values[i]);
    }
    sizeState.currentScale = 0.5f;
    sizeState.targetScale = 2.0f;

    ConsoleCapture console;
    beginPlay();
    EXPECT_EQ(console.text(), "[MirrelGorvan] Got Player\n");

    const BaseMovementValues& b = sizeState.base;
    EXPECT_EQ(b.saved1EC, 11.0f);
    EXPECT_EQ(b.saved248, 22.0f);
    EXPECT_EQ(b.saved19C, 33.0f);
    EXPECT_EQ(b.saved1E4, 44.0f);
    EXPECT_EQ(b.saved1DC, 55.0f);
    EXPECT_EQ(b.saved1E0, 66.0f);
    EXPECT_EQ(b.saved1A0, 77.0f);
    EXPECT_EQ(b.saved198, 88.0f);
    EXPECT_EQ(sizeState.character, engine->character());
    // The scales belong to the player, not to the capture.
    EXPECT_EQ(sizeState.currentScale, 0.5f);
    EXPECT_EQ(sizeState.targetScale, 2.0f);
}

TEST_F(SizeControlTest, ShrinkingToFourFifthsAtSixtyTicksASecondEndsOnTheSnappingTick) {
    beginPlay();
    const FieldValues base = readFields(*engine);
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
        const float applied = engine->actorScale().x;
        EXPECT_EQ(engine->actorScale().y, applied);
        EXPECT_EQ(engine->actorScale().z, applied);
        if (sizeState.transitionPending) {
            EXPECT_GT(applied, 0.81f) << "tick " << ticks;
            EXPECT_LT(applied, previous) << "tick " << ticks;
        }
        previous = applied;
    }
    EXPECT_EQ(ticks, 224);
    EXPECT_EQ(engine->actorScale().x, 0.8f) << "the last tick applies exactly the target";
    EXPECT_EQ(sizeState.currentScale, 0.8f);

    const FieldValues now = readFields(*engine);
    for (std::size_t i = 0; i < now.size(); ++i) {
        EXPECT_EQ(now[i], base[i] * 0.8f) << "field " << layout::kMovementFields[i].name;
    }

    EXPECT_TRUE(tick(kSixtieth).empty()) << "no transition, no line";
    EXPECT_EQ(engine->setActorScaleCalls(), 224);
}

struct LongTickCase {
    const char* name;
    float seconds;
    float expectedScale;
    bool arrives;
};

class LongTickTest : public SizeControlTest, public ::testing::WithParamInterface<LongTickCase> {};

// The fraction covered is limited to the whole distance: from 1.25 s on a tick lands on the
// target, where an unlimited one would overshoot (past 2.5 s even further than it started).
// Below 1.25 s the step is exactly the unlimited one; a negative frame does not move.
TEST_P(LongTickTest, LandsOnTheTargetAtMost) {
    beginPlay();
    sizeState.targetScale = 0.8f;
    sizeState.transitionPending = true;
    EXPECT_EQ(tick(GetParam().seconds).size(), 1u);
    EXPECT_EQ(engine->actorScale().x, GetParam().expectedScale);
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
    test::caseName);

// A frame of unknown length leaves everything as it was; the next real one goes on.
TEST_F(SizeControlTest, NonFiniteFramesDoNothing) {
    beginPlay();
    const float walking = engine->field(layout::kWalkingSpeed);
    sizeState.targetScale = 0.8f;
    sizeState.transitionPending = true;
    for (const float seconds :
         {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
          std::numeric_limits<float>::quiet_NaN()}) {
        SCOPED_TRACE(seconds);
        EXPECT_TRUE(tick(seconds).empty());
        EXPECT_EQ(sizeState.currentScale, 1.0f);
        EXPECT_TRUE(sizeState.transitionPending);
        EXPECT_EQ(engine->setActorScaleCalls(), 0);
        EXPECT_EQ(engine->field(layout::kWalkingSpeed), walking);
    }
    tick(kSixtieth);
    EXPECT_EQ(sizeState.currentScale, 1.0f + (0.8f - 1.0f) * (0.8f * kSixtieth));
}

TEST_F(SizeControlTest, TheSpeedLineShowsTheVelocityLength) {
    beginPlay();
    engine->setVelocity(3.0f, 4.0f, 0.0f);
    sizeState.transitionPending = true;  // already at the target: one applying tick
    EXPECT_EQ(tick(kSixtieth), std::vector<std::string>{"[MirrelGorvan] Speed: 5.000000"});
    engine->setVelocity(600.0f, 0.0f, 0.0f);
    sizeState.transitionPending = true;
    EXPECT_EQ(tick(kSixtieth), std::vector<std::string>{"[MirrelGorvan] Speed: 600.000000"});
    // Every component counts, and the length is taken in 32-bit floats: leaving any one out,
    // or squaring, summing or rooting in double, prints other digits for this velocity.
    engine->setVelocity(-394.498f, 370.457f, 38.428f);
    sizeState.transitionPending = true;
    EXPECT_EQ(tick(kSixtieth), std::vector<std::string>{"[MirrelGorvan] Speed: 542.534607"});
}

float stepOf(float current, float target, float rate, float frame) {
    return current + (target - current) * (rate * frame);
}

// A frame after which the step lands exactly on `wanted`. The step moves monotonically with
// the frame and in increments far finer than the spacing of floats near `wanted`, so a
// bisection over the frame's bits ends on such a frame.
float frameLandingOn(float current, float target, float rate, float wanted) {
    const auto reached = [&](std::uint32_t bits) {
        const float landing = stepOf(current, target, rate, std::bit_cast<float>(bits));
        return target > current ? landing >= wanted : landing <= wanted;
    };
    std::uint32_t low = 0;
    std::uint32_t high = std::bit_cast<std::uint32_t>(1.2f);
    while (high - low > 1) {
        const std::uint32_t middle = low + (high - low) / 2;
        (reached(middle) ? high : low) = middle;
    }
    return std::bit_cast<float>(high);
}

// Both ends of the snapping range belong to it, as 32-bit floats: a tick landing exactly on
// one ends the transition there, a tick landing one float further out does not.
TEST_F(SizeControlTest, ATickLandingOnEitherToleranceBoundSnaps) {
    beginPlay();
    struct Case {
        const char* what;
        float current, target, tolerance, landing;
        bool snaps;
    };
    const Case cases[] = {
        {"on target - tolerance", 0.78f, 0.8f, 0.01f, 0.8f - 0.01f, true},
        {"below target - tolerance", 0.78f, 0.8f, 0.01f, std::nextafter(0.8f - 0.01f, 0.0f), false},
        {"on target + tolerance", 0.82f, 0.8f, 0.01f, 0.8f + 0.01f, true},
        {"above target + tolerance", 0.82f, 0.8f, 0.01f, std::nextafter(0.8f + 0.01f, 2.0f), false},
        // Bounds that round the other way from their exact values: as doubles they differ.
        {"on a wider lower bound", 0.4f, 0.5f, 0.05f, 0.5f - 0.05f, true},
        {"below a wider lower bound", 0.4f, 0.5f, 0.05f, std::nextafter(0.5f - 0.05f, 0.0f), false},
        {"on a wider upper bound", 0.6f, 0.5f, 0.05f, 0.5f + 0.05f, true},
        {"above a wider upper bound", 0.6f, 0.5f, 0.05f, std::nextafter(0.5f + 0.05f, 2.0f), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sizeState.currentScale = c.current;
        sizeState.targetScale = c.target;
        sizeState.snapTolerance = c.tolerance;
        sizeState.transitionPending = true;
        const float frame = frameLandingOn(c.current, c.target, sizeState.approachRate, c.landing);
        ASSERT_EQ(stepOf(c.current, c.target, sizeState.approachRate, frame), c.landing);
        ASSERT_LT(frame, 1.25f);

        EXPECT_EQ(tick(frame).size(), 1u);
        const float applied = c.snaps ? c.target : c.landing;
        EXPECT_EQ(sizeState.transitionPending, !c.snaps);
        EXPECT_EQ(sizeState.currentScale, applied);
        EXPECT_EQ(engine->actorScale().x, applied);
    }
}

std::uint32_t bitsOf(float value) {
    return std::bit_cast<std::uint32_t>(value);
}

// A step whose rounding depends on the order of its operations: the fraction of the frame
// first, then its product with the distance. Other orders round to other floats.
constexpr float kRate = 0.8f;
constexpr float kStepFrom = 1.026f;
constexpr float kStepTo = 0.8208f;
constexpr float kStepFrame = 0.45f;
constexpr float kStepLanding = 0x1.e77d54p-1f;
constexpr float kStepFraction = kRate * kStepFrame;
static_assert(kStepFrom + (kStepTo - kStepFrom) * kStepFraction == kStepLanding);
static_assert(kStepFrom + ((kStepTo - kStepFrom) * kRate) * kStepFrame != kStepLanding);
static_assert(kStepFrom + ((kStepTo - kStepFrom) * kStepFrame) * kRate != kStepLanding);
static_assert(float(double(kStepFrom) +
                    (double(kStepTo) - kStepFrom) * (double(kRate) * kStepFrame)) != kStepLanding);
static_assert(kStepFrom * (1.0f - kStepFraction) + kStepTo * kStepFraction != kStepLanding);
static_assert(kStepTo - (kStepTo - kStepFrom) * (1.0f - kStepFraction) != kStepLanding);

TEST_F(SizeControlTest, TheStepRoundsAsTheFractionTimesTheDistance) {
    beginPlay();
    const float saved1EC = sizeState.base.saved1EC;
    ASSERT_EQ(sizeState.approachRate, kRate);
    sizeState.currentScale = kStepFrom;
    sizeState.targetScale = kStepTo;
    sizeState.transitionPending = true;

    tick(kStepFrame);
    EXPECT_TRUE(sizeState.transitionPending);
    EXPECT_EQ(bitsOf(sizeState.currentScale), bitsOf(kStepLanding));
    EXPECT_EQ(bitsOf(engine->actorScale().x), bitsOf(kStepLanding));
    EXPECT_EQ(bitsOf(engine->field(0x1EC)), bitsOf(saved1EC * kStepLanding));
}

// The sprinting walk speed: the saved value times the size, that product times the factor.
constexpr float kSavedWalk = 540.11f;
constexpr float kWalkScale = 0.286f;
constexpr float kSprint = 1.8f;
constexpr float kSprintingWalk = 0x1.160c74p+8f;
static_assert(kSavedWalk * kWalkScale * kSprint == kSprintingWalk);
static_assert(kSavedWalk * (kWalkScale * kSprint) != kSprintingWalk);
static_assert((kSavedWalk * kSprint) * kWalkScale != kSprintingWalk);
static_assert(float(double(kSavedWalk) * kWalkScale * kSprint) != kSprintingWalk);

TEST_F(SizeControlTest, TheSprintFactorMultipliesTheScaledWalkSpeed) {
    ASSERT_EQ(kSprintFactor, kSprint);
    engine->setField(layout::kWalkingSpeed, kSavedWalk);
    beginPlay();
    engine->setOnGround(true);
    sizeState.sprintHeld = true;
    sizeState.currentScale = kWalkScale;
    sizeState.targetScale = kWalkScale;  // one tick applies it exactly
    sizeState.transitionPending = true;

    tick(kSixtieth);
    ASSERT_EQ(engine->isMovingOnGroundCalls(), 1);
    EXPECT_EQ(bitsOf(engine->field(layout::kWalkingSpeed)), bitsOf(kSprintingWalk));
}

TEST_F(SizeControlTest, APendingTransitionWithoutACharacterWaitsUntouched) {
    sizeState.targetScale = 0.5f;
    sizeState.transitionPending = true;
    EXPECT_TRUE(tick(1.0f).empty());
    EXPECT_TRUE(sizeState.transitionPending);
    EXPECT_EQ(sizeState.currentScale, 1.0f);
    EXPECT_EQ(engine->setActorScaleCalls(), 0);
}

// Another begin-play for the character already captured (a second player controller, say)
// finds its values already scaled: the base stays, or the size would compound.
TEST_F(SizeControlTest, TheSameCharacterKeepsItsBaseANewOneIsCaptured) {
    beginPlay();
    const float walking = engine->field(layout::kWalkingSpeed);
    sizeState.targetScale = 0.8f;
    sizeState.transitionPending = true;
    tick(1.25f);
    ASSERT_EQ(engine->field(layout::kWalkingSpeed), walking * 0.8f);

    beginPlay();
    EXPECT_EQ(sizeState.base.saved1DC, walking);
    sizeState.targetScale = 1.0f;
    sizeState.transitionPending = true;
    tick(1.25f);
    EXPECT_EQ(engine->field(layout::kWalkingSpeed), walking) << "back at size 1, back at the base";

    // A new character is captured as it is, whatever size the module last applied.
    sizeState.targetScale = 0.5f;
    sizeState.transitionPending = true;
    tick(1.25f);
    engine->spawnCharacter();
    engine->setField(layout::kWalkingSpeed, 700.0f);
    beginPlay();
    EXPECT_EQ(sizeState.base.saved1DC, 700.0f);
    EXPECT_EQ(sizeState.currentScale, 0.5f) << "the next transition starts from the last size";
}

}  // namespace
}  // namespace mirrel::test

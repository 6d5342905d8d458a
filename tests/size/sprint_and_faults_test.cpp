#include <gtest/gtest.h>

#include <cstring>

#include "size/sprint_intercept.h"
#include "size_fixture.h"
#include "testbed/game/sprint_functions.h"
#include "tests/support/case_names.h"

namespace mirrel::test {
namespace {

namespace layout = host::layout;
using test::PrintTo;

constexpr float kSixtieth = 0.016666668f;

// The game's sprint functions are replaced once, as in the game, and stay replaced from one
// test to the next unless a test removes them. Each test publishes the symbols afresh (the
// platform's reset forgets them) and installs what a test before it may have removed.
class SprintTest : public SizeControlTest {
  protected:
    void SetUp() override {
        SizeControlTest::SetUp();
        ASSERT_TRUE(testbed::game::publishSprintSymbols(true));
        installSprintReplacement();
        testbed::game::sprintPressedBodyRuns = 0;
        testbed::game::sprintReleasedBodyRuns = 0;
    }

    void pressSprint() { testbed::game::sprintPressedFunction()(engine->character()); }
    void releaseSprint() { testbed::game::sprintReleasedFunction()(engine->character()); }
};

struct SprintCase {
    const char* name;
    bool onGround;
    float expectedFactor;
};

class SprintFactorTest : public SprintTest, public ::testing::WithParamInterface<SprintCase> {};

TEST_P(SprintFactorTest, AppliesTheFactorOnlyOnTheGround) {
    beginPlay();
    engine->setOnGround(GetParam().onGround);
    const float walking = sizeState.base.saved1DC;

    pressSprint();
    EXPECT_TRUE(sizeState.sprintHeld);
    EXPECT_EQ(tick(kSixtieth).size(), 1u);

    EXPECT_EQ(engine->field(layout::kWalkingSpeed), walking * 1.0f * GetParam().expectedFactor);
    EXPECT_FALSE(sizeState.transitionPending) << "already at the target: one tick ends it";
    EXPECT_EQ(engine->isMovingOnGroundCalls(), 1);
    EXPECT_EQ(testbed::game::sprintPressedBodyRuns, 0) << "the game's own body never runs";
}

INSTANTIATE_TEST_SUITE_P(Ground, SprintFactorTest,
                         ::testing::Values(SprintCase{"onTheGround", true, 1.8f},
                                           SprintCase{"inTheAir", false, 1.0f}),
                         test::caseName);

TEST_F(SprintTest, TheFactorRidesOnTopOfTheSize) {
    beginPlay();
    engine->setOnGround(true);
    sizeState.targetScale = 1.25f;
    pressSprint();
    tick(1.25f);  // arrives at once
    EXPECT_EQ(engine->field(layout::kWalkingSpeed), sizeState.base.saved1DC * 1.25f * 1.8f);
}

TEST_F(SprintTest, PressAndReleaseBetweenTwoTicksEndNeutral) {
    beginPlay();
    engine->setOnGround(true);
    pressSprint();
    releaseSprint();
    EXPECT_FALSE(sizeState.sprintHeld);
    EXPECT_TRUE(sizeState.transitionPending);
    tick(kSixtieth);
    EXPECT_EQ(engine->field(layout::kWalkingSpeed), sizeState.base.saved1DC);
    EXPECT_EQ(engine->isMovingOnGroundCalls(), 0) << "no ground query without sprint";
    EXPECT_EQ(testbed::game::sprintPressedBodyRuns, 0);
    EXPECT_EQ(testbed::game::sprintReleasedBodyRuns, 0);
}

// What the library's unload does: the game's own bodies run again, the module hears
// nothing; a later install replaces them anew.
TEST_F(SprintTest, RemovalGivesTheGameItsOwnFunctionsBack) {
    beginPlay();
    removeSprintReplacement();
    pressSprint();
    EXPECT_EQ(testbed::game::sprintPressedBodyRuns, 1);
    EXPECT_TRUE(testbed::game::gameSprinting);
    EXPECT_FALSE(sizeState.sprintHeld);
    releaseSprint();
    EXPECT_EQ(testbed::game::sprintReleasedBodyRuns, 1);
    removeSprintReplacement();  // nothing left to remove

    installSprintReplacement();
    pressSprint();
    EXPECT_TRUE(sizeState.sprintHeld);
    EXPECT_EQ(testbed::game::sprintPressedBodyRuns, 1);
}

TEST_F(SprintTest, LandingDoesNotReevaluateTheFactor) {
    beginPlay();
    engine->setOnGround(false);
    pressSprint();
    tick(kSixtieth);
    engine->setOnGround(true);
    tick(kSixtieth);  // no transition pending any more
    EXPECT_EQ(engine->field(layout::kWalkingSpeed), sizeState.base.saved1DC);
}

// The ground query comes between the two groups of writes: the first four fields already
// hold the new size when the game answers it, the other four still the old one.
TEST_F(SizeControlTest, TheGroundQueryComesAfterTheFirstFourWrites) {
    beginPlay();
    engine->setOnGround(true);
    sizeState.sprintHeld = true;
    sizeState.currentScale = 0.5f;
    sizeState.targetScale = 0.5f;  // one tick applies it
    sizeState.transitionPending = true;
    const BaseMovementValues& base = sizeState.base;
    struct Case {
        const char* what;
        std::size_t offset;
        float atQuery;
    };
    const Case cases[] = {
        {"0x1EC", 0x1EC, base.saved1EC * 0.5f},
        {"0x248", 0x248, base.saved248 * 0.5f},
        {"0x19C", 0x19C, base.saved19C * 0.5f},
        {"0x1E4", 0x1E4, base.saved1E4 * 0.5f},
        {"0x1DC", layout::kWalkingSpeed, base.saved1DC},
        {"0x1E0", 0x1E0, base.saved1E0},
        {"0x1A0", 0x1A0, base.saved1A0},
        {"0x198", 0x198, base.saved198},
    };

    tick(kSixtieth);
    ASSERT_EQ(engine->isMovingOnGroundCalls(), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(engine->fieldAtLastGroundQuery(c.offset), c.atQuery);
    }
}

TEST_F(SizeControlTest, NoPlayerCharacterAtBeginPlaySkipsTheCapture) {
    sizeState.base.saved1DC = 123.0f;
    testbed::loader::setPlayerCharacter(nullptr);
    ConsoleCapture console;
    onBeginPlay(nullptr, nullptr);
    EXPECT_EQ(console.text(), "[MirrelGorvan] Got Player\n");
    EXPECT_EQ(sizeState.character, nullptr);
    EXPECT_EQ(sizeState.base.saved1DC, 123.0f);
}

TEST_F(SizeControlTest, ANullMovementComponentOnlyRescalesTheActor) {
    beginPlay();
    engine->setMovementComponentPointer(nullptr);
    sizeState.targetScale = 0.5f;
    sizeState.transitionPending = true;
    EXPECT_TRUE(tick(1.25f).empty()) << "no speed line without a movement component";
    EXPECT_EQ(engine->actorScale().x, 0.5f);
    EXPECT_FALSE(sizeState.transitionPending);
}

TEST_F(SizeControlTest, ADestroyedCharacterIsLeftAloneUntilTheNextCapture) {
    beginPlay();
    engine->destroyCharacter();  // frees it: any touch is a use-after-free under ASan
    testbed::loader::setPlayerCharacter(nullptr);
    sizeState.targetScale = 0.5f;
    sizeState.transitionPending = true;

    EXPECT_TRUE(tick(1.25f).empty());
    EXPECT_TRUE(sizeState.transitionPending);
    EXPECT_EQ(sizeState.currentScale, 1.0f);

    beginPlay();
    EXPECT_EQ(tick(1.25f).size(), 1u);
    EXPECT_EQ(engine->actorScale().x, 0.5f);
}

TEST_F(SizeControlTest, WithoutTheEngineTablesTicksTouchNothing) {
    beginPlay();
    resetEngineAccessForTesting();
    ASSERT_FALSE(engineTablesLocated());
    sizeState.targetScale = 0.5f;
    sizeState.transitionPending = true;
    EXPECT_TRUE(tick(1.25f).empty());
    EXPECT_EQ(engine->setActorScaleCalls(), 0);
    EXPECT_EQ(sizeState.currentScale, 1.0f);
}

}  // namespace
}  // namespace mirrel::test

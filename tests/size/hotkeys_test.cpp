/*
 * Holds keys through the fixture, sends input events and checks where the target scale goes. An
 * event moves only the target and marks a transition as pending; the current scale and the actor
 * follow in a later tick, once there is a character. The table covers single events at and near
 * the limits, the tests after it repeated events, a short press and keys used before begin-play.
 */
#include <gtest/gtest.h>

#include "size_fixture.h"
#include "tests/support/case_names.h"

namespace mirrel::test {
namespace {

using test::PrintTo;

struct HotkeyCase {
    const char* name;
    float startTarget;
    bool shrinkDown;
    bool growDown;
    float expectedTarget;
};

class HotkeyTest : public SizeControlTest, public ::testing::WithParamInterface<HotkeyCase> {};

TEST_P(HotkeyTest, MovesTheTargetWithinTheLimits) {
    const HotkeyCase& c = GetParam();
    sizeState.targetScale = c.startTarget;
    if (c.shrinkDown) holdKey(kShrinkKey);
    if (c.growDown) holdKey(kGrowKey);

    EXPECT_FALSE(inputEvent());

    EXPECT_EQ(sizeState.targetScale, c.expectedTarget);
    // Pending follows the key, not the result: a shrink at 0.1 leaves the target at 0.1 and still
    // sets it.
    EXPECT_EQ(sizeState.transitionPending, c.shrinkDown || c.growDown);
    EXPECT_EQ(sizeState.currentScale, 1.0f) << "keys only move the target";
}

INSTANTIATE_TEST_SUITE_P(
    Keys, HotkeyTest,
    ::testing::Values(HotkeyCase{"none", 1.0f, false, false, 1.0f},
                      HotkeyCase{"shrink", 1.0f, true, false, 0.8f},
                      HotkeyCase{"grow", 1.0f, false, true, 1.25f},
                      // Shrink first, then grow, each clamped on its own.
                      HotkeyCase{"bothFromOne", 1.0f, true, true, 0.8f * 1.25f},
                      HotkeyCase{"bothAtLowerLimit", 0.1f, true, true, 0.1f * 1.25f},
                      HotkeyCase{"bothAtUpperLimit", 100.0f, true, true, 100.0f},
                      HotkeyCase{"shrinkAtLowerLimit", 0.1f, true, false, 0.1f},
                      HotkeyCase{"growAtUpperLimit", 100.0f, false, true, 100.0f},
                      HotkeyCase{"shrinkRaisedToLimit", 0.12f, true, false, 0.1f},
                      HotkeyCase{"growLoweredToLimit", 90.0f, false, true, 100.0f}),
    test::caseName);

TEST_F(SizeControlTest, EveryInputEventWhileTheKeyIsHeldCountsAgain) {
    holdKey(kShrinkKey);
    inputEvent();  // the press
    inputEvent();  // its repeat
    inputEvent();  // an event of another key
    EXPECT_FLOAT_EQ(sizeState.targetScale, 0.8f * 0.8f * 0.8f);
}

// The first event uses up the press, so the target ends at 1.25 and not at 1.5625.
TEST_F(SizeControlTest, AKeyPressedAndReleasedBeforeTheEventCountsOnce) {
    holdKey(kGrowKey);
    releaseKey(kGrowKey);
    inputEvent();  // pressed since the last query
    inputEvent();  // not any more
    EXPECT_EQ(sizeState.targetScale, 1.25f);
}

TEST_F(SizeControlTest, HotkeysBeforeAnyCaptureWaitForACharacter) {
    holdKey(kShrinkKey);
    inputEvent();
    releaseKey(kShrinkKey);
    ASSERT_TRUE(sizeState.transitionPending);

    EXPECT_TRUE(tick(0.5f).empty());
    EXPECT_TRUE(sizeState.transitionPending);
    EXPECT_EQ(sizeState.currentScale, 1.0f);

    beginPlay();
    // The key is up by now, so this change comes from the request kept since before begin-play.
    EXPECT_EQ(tick(0.5f).size(), 1u);
    EXPECT_EQ(engine->setActorScaleCalls(), 1);
    EXPECT_LT(engine->actorScale().x, 1.0f);
}

}  // namespace
}  // namespace mirrel::test

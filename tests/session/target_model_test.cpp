#include "testbed/game/target_model.h"

#include <gtest/gtest.h>

#include "size/size_control.h"
#include "size/size_state.h"

namespace testbed::game {
namespace {

// The game may not include the module's rooms, so it keeps a copy of the key rule's values;
// a change on one side alone would draw a wrong target and fail the sessions that check it.
TEST(TargetModel, CopiesTheModulesKeyRule) {
    EXPECT_EQ(size_keys::kShrinkKey, mirrel::kShrinkKey);
    EXPECT_EQ(size_keys::kGrowKey, mirrel::kGrowKey);
    EXPECT_EQ(size_keys::kShrinkFactor, mirrel::kShrinkFactor);
    EXPECT_EQ(size_keys::kGrowFactor, mirrel::kGrowFactor);
    EXPECT_EQ(size_keys::kMinScale, mirrel::kMinScale);
    EXPECT_EQ(size_keys::kMaxScale, mirrel::kMaxScale);
    EXPECT_EQ(size_keys::kInitialTarget, mirrel::SizeState{}.targetScale);
}

}  // namespace
}  // namespace testbed::game

// The size the module is heading for, worked out from outside: the module keeps its target
// to itself, so the game follows the module's key rule on the keys it presses and the input
// hooks it fires. Labelled "from the keys pressed" wherever it is shown.
#pragma once

#include <array>

namespace testbed::game {

// The module's size keys and their rule, copied from size/size_control.h and
// size/size_state.h (the game may not include the module's rooms). A test checks that the
// copies still equal the originals.
namespace size_keys {
inline constexpr int kShrinkKey = 0x47;  // G
inline constexpr int kGrowKey = 0x48;    // H
inline constexpr float kShrinkFactor = 0.8f;
inline constexpr float kGrowFactor = 1.25f;
inline constexpr float kMinScale = 0.1f;
inline constexpr float kMaxScale = 100.0f;
inline constexpr float kInitialTarget = 1.0f;
}  // namespace size_keys

class TargetModel {
  public:
    // A key goes down or up, as the key state the module queries takes it.
    void setKeyDown(int virtualKey, bool down);
    // The module's input hook ran: it queries G, then H.
    void inputHookRan();
    float target() const { return target_; }

  private:
    // GetAsyncKeyState's answer is non-zero: down now, or pressed since the last query,
    // which the query clears.
    bool queryKey(int virtualKey);
    void applyKey(int virtualKey, float factor);

    std::array<bool, 256> down_{};
    std::array<bool, 256> pressedSinceQuery_{};
    float target_ = size_keys::kInitialTarget;
};

}  // namespace testbed::game

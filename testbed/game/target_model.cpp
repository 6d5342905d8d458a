/*
 * Keeps one float target, which a run of the input hook multiplies by a key's factor if that key
 * is down or was pressed since its last query, so a quick tap between two runs counts once.
 */
#include "testbed/game/target_model.h"

namespace testbed::game {

void TargetModel::setKeyDown(int virtualKey, bool down) {
    if (virtualKey < 0 || virtualKey > 255) return;
    const auto key = static_cast<std::size_t>(virtualKey);
    if (down && !down_[key]) pressedSinceQuery_[key] = true;
    down_[key] = down;
}

void TargetModel::inputHookRan() {
    // The order shows at the limits: from 0.1, shrinking stays at 0.1 and growing then gives
    // 0.125, while the reverse would end at 0.1.
    applyKey(size_keys::kShrinkKey, size_keys::kShrinkFactor);
    applyKey(size_keys::kGrowKey, size_keys::kGrowFactor);
}

bool TargetModel::queryKey(int virtualKey) {
    const auto key = static_cast<std::size_t>(virtualKey);
    const bool answer = down_[key] || pressedSinceQuery_[key];
    pressedSinceQuery_[key] = false;
    return answer;
}

// The same float steps as the module, so the size it settles on equals this exactly.
void TargetModel::applyKey(int virtualKey, float factor) {
    if (!queryKey(virtualKey)) return;
    float target = target_ * factor;
    if (target < size_keys::kMinScale) target = size_keys::kMinScale;
    // Negated so that a NaN also ends at the maximum; 90 * 1.25 = 112.5 becomes 100.
    if (!(target < size_keys::kMaxScale)) target = size_keys::kMaxScale;
    target_ = target;
}

}  // namespace testbed::game

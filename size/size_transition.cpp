#include "size/size_transition.h"

#include <algorithm>

namespace mirrel {

float advanceTransition(SizeState& state, float elapsedSeconds) {
    // A frame of 1.25 s or longer lands on the target instead of overshooting it (and
    // swinging ever wider from frames past 2.5 s); a negative one does not move.
    const float fraction = std::clamp(state.approachRate * elapsedSeconds, 0.0f, 1.0f);
    float s = state.currentScale + (state.targetScale - state.currentScale) * fraction;
    state.currentScale = s;
    if (s >= state.targetScale - state.snapTolerance &&
        s <= state.targetScale + state.snapTolerance) {
        state.currentScale = state.targetScale;
        s = state.targetScale;
        state.transitionPending = false;
    }
    return s;
}

}  // namespace mirrel

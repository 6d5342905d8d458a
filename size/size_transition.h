#pragma once

#include "size/size_state.h"

namespace mirrel {

// One world tick of a transition: currentScale moves approachRate times elapsedSeconds of the
// remaining way to targetScale (never past it, never backwards) and, once within
// snapTolerance, lands on it and ends the transition. Returns the size to apply.
float advanceTransition(SizeState& state, float elapsedSeconds);

}  // namespace mirrel

#pragma once

#include "host/engine_layout.h"

namespace mirrel {

struct Vector3f {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

inline constexpr const char* kSetActorScale3DName = "Function Engine.Actor.SetActorScale3D";
inline constexpr const char* kIsMovingOnGroundName =
    "Function Engine.NavMovementComponent.IsMovingOnGround";

// Runs `function` on `target` through the target's invokeFunction; the function object's
// preserved word leaves the call as it came in.
void callReflected(host::EngineObject* target, host::EngineObject* function, void* parameters);

// Each wrapper looks its function object up on its first call and keeps the result. When the
// tables were not located, the function does not exist or the target is null, the call is
// skipped (IsMovingOnGround answers false); a missing function is logged once.
void SetActorScale3D(host::EngineObject* actor, const Vector3f& scale);
bool IsMovingOnGround(host::EngineObject* movementComponent);

}  // namespace mirrel

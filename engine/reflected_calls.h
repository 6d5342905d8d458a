#pragma once

#include "host/engine_layout.h"

namespace mirrel {

struct Vector3f {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

void callReflected(host::EngineObject* target, host::EngineObject* function, void* parameters);
void SetActorScale3D(host::EngineObject* actor, const Vector3f& scale);
bool IsMovingOnGround(host::EngineObject* movementComponent);

}  // namespace mirrel

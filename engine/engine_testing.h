// For tests only: the module's engine access back to the state of a freshly loaded library.
#pragma once

namespace mirrel {

// Clears both table pointers and forgets both wrappers' resolved function objects.
void resetEngineAccessForTesting();

}  // namespace mirrel

#pragma once

namespace testbed::game {

// The session played when no script is given: every feature of the module, in order.
extern const char* const kBuiltinSession;

}  // namespace testbed::game

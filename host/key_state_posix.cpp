/*
 * Asks the game's exported function, looked up on the first call only; without one, no key counts
 * as pressed.
 */
#include "host/game_providers.h"
#include "host/key_state.h"

namespace host {

bool keyDownOrPressed(int virtualKey) {
    static auto* const provider = provider::find<MirrelGameKeyState>(provider::kKeyState);
    return provider != nullptr && provider(virtualKey);
}

}  // namespace host

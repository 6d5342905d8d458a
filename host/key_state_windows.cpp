/*
 * Tests the whole result: the high bit means down now, the low bit pressed since the last call.
 */
#include "host/key_state.h"
#include "host/win32.h"

namespace host {

bool keyDownOrPressed(int virtualKey) {
    return GetAsyncKeyState(virtualKey) != 0;
}

}  // namespace host

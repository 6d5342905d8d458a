// The keyboard as the game sees it.
#pragma once

namespace host {

// Whether the key with this virtual-key code is down now or went down since it was last
// asked about; asking clears the second part.
bool keyDownOrPressed(int virtualKey);

}  // namespace host

// Keeping the module's own library in the process for good, for when code outside it (a
// patched game function) still leads into it.
#pragma once

namespace host {

// Pins the library that holds this function: the loader's later unload leaves it mapped and
// runs none of its unload code. Must happen before that unload begins, since neither
// platform's loader reconsiders an unload already under way. False when it could not.
bool pinOwnLibrary();

}  // namespace host

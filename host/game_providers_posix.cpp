/*
 * Searches the process's global symbol scope, so a provider must be a dynamically exported symbol.
 */
#include <dlfcn.h>

#include "host/game_providers.h"

namespace host::provider {

void* find(const char* name) {
    return dlsym(RTLD_DEFAULT, name);
}

}  // namespace host::provider

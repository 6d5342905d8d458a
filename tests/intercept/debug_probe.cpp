#include "host/compiler.h"

// A function that only the debug information names; its unit alone carries debug
// information the symbol service can read.
extern "C" MIRREL_NOINLINE int interceptDebugOnlyProbe(int x) {
    return x + 2;
}

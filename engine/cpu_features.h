// What the processor the module runs on can do, asked once at run time: the module is built
// for baseline x86-64 and takes a faster path only where the processor and the system have it.
#pragma once

namespace mirrel {

// AVX2 instructions exist and the system saves the 256-bit registers across switches.
bool cpuHasAvx2();

}  // namespace mirrel

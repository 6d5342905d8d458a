// The Windows system headers of the module's Windows sources, in the order they need. The
// module's other code calls the platform through host/'s own ports, never through these.
#pragma once

#if !defined(_WIN32)
#error "host/win32.h is for the module's Windows sources"
#endif

#include <windows.h>
// windows.h must come first.
#include <direct.h>
#include <psapi.h>

// The function-interception calls the module makes, provided by intercept/.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#define DETOUR_API WINAPI
using DetourResult = LONG;
#else
#define DETOUR_API
using DetourResult = long;
#endif

extern "C" {
// Address of `function` in the loaded module `module` (export table first, then the
// platform's symbol service), or null.
void* DETOUR_API DetourFindFunction(const char* module, const char* function);
DetourResult DETOUR_API DetourTransactionBegin();
// Queues replacing *pointer's function with `detour`; on commit *pointer receives the way
// back into the original (a trampoline).
DetourResult DETOUR_API DetourAttach(void** pointer, void* detour);
// Applies every queued replacement or none; returns the first error of the transaction.
DetourResult DETOUR_API DetourTransactionCommit();
DetourResult DETOUR_API DetourTransactionAbort();
}

inline constexpr DetourResult kDetourNoError = 0;
inline constexpr DetourResult kDetourInvalidOperation = 4317;   // no open transaction
inline constexpr DetourResult kDetourInvalidHandle = 6;         // null target
inline constexpr DetourResult kDetourInvalidBlock = 9;          // prologue cannot be moved
inline constexpr DetourResult kDetourNotEnoughMemory = 8;
inline constexpr DetourResult kDetourAccessDenied = 5;          // protection not changeable

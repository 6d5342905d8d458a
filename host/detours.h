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
// platform's symbol service), or null; null also when either argument is null.
void* DETOUR_API DetourFindFunction(const char* module, const char* function);
// One transaction at a time: a second Begin before Commit or Abort is refused.
DetourResult DETOUR_API DetourTransactionBegin();
// Queues replacing *pointer's function with `detour`; on commit *pointer receives the way
// back into the original (a trampoline). A refused attach fails the whole transaction.
DetourResult DETOUR_API DetourAttach(void** pointer, void* detour);
// Applies every queued replacement or none; returns the first error of the transaction.
DetourResult DETOUR_API DetourTransactionCommit();
DetourResult DETOUR_API DetourTransactionAbort();
}

inline constexpr DetourResult kDetourNoError = 0;
inline constexpr DetourResult kDetourInvalidOperation =
    4317;  // no open transaction, or one already open
// A null pointer, target or detour, or a target that cannot be read.
inline constexpr DetourResult kDetourInvalidHandle = 6;
// The first bytes cannot be moved: the function is too short, holds an instruction that
// cannot run elsewhere, or overlaps another target of the same transaction.
inline constexpr DetourResult kDetourInvalidBlock = 9;
inline constexpr DetourResult kDetourNotEnoughMemory = 8;  // no room for a trampoline nearby
inline constexpr DetourResult kDetourAccessDenied = 5;     // protection not changeable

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
// Queues removing the replacement of `detour` whose way back is *pointer: the original
// first bytes return, *pointer becomes the target again on commit and the trampoline is
// freed. Refused for a way back this library did not hand out.
DetourResult DETOUR_API DetourDetach(void** pointer, void* detour);
// Applies every queued operation or none; returns the first error of the transaction.
// Every call that acts on a transaction is refused from a thread other than the one that
// began it.
DetourResult DETOUR_API DetourTransactionCommit();
DetourResult DETOUR_API DetourTransactionAbort();
}

inline constexpr DetourResult kDetourNoError = 0;
// No open transaction, one already open, or one that another thread began.
inline constexpr DetourResult kDetourInvalidOperation = 4317;
// A null pointer, target or detour, a target that cannot be read, a detour at the target or
// inside the bytes its jump replaces, or a way back this library did not hand out.
inline constexpr DetourResult kDetourInvalidHandle = 6;
// The first bytes cannot be moved: the function is too short, holds an instruction that
// cannot run elsewhere, branches into them from its body, overlaps another target of the
// same transaction, or (on removal) was patched again since.
inline constexpr DetourResult kDetourInvalidBlock = 9;
// No memory for a trampoline within rel32 reach of the target and of every address its moved
// instructions refer to.
inline constexpr DetourResult kDetourNotEnoughMemory = 8;
inline constexpr DetourResult kDetourAccessDenied = 5;  // protection not changeable
// Another thread of the process could not be stopped while the code was rewritten (Win32's
// code for a refused signal); nothing was written.
inline constexpr DetourResult kDetourThreadNotStopped = 156;
// Linux: the program has put its own handler, the default or ignore on the signal that stops
// the other threads, or waits for it with sigwait, so it is not sent and the commit does not
// go through (Win32's code for a signal handler that cannot be set); nothing was written.
inline constexpr DetourResult kDetourStopSignalTaken = 209;

namespace intercept {
// A sentence saying what `error` means, for people reading logs and test failures.
const char* errorText(DetourResult error);
}  // namespace intercept

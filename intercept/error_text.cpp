/*
 * Maps each result code of the interception calls to a fixed sentence. The sentences are string
 * literals, so the caller may keep the pointer and must not free it, and a failure can be reported
 * without allocating.
 */
#include "intercept/detours.h"

namespace intercept {

// One code can have several causes, and its sentence then names them together: 9 covers both a
// function that is too short and one patched again since. DetourResult is a plain integer, not an
// enum, so the compiler will not point out a new constant that has no case here.
const char* errorText(DetourResult error) {
    switch (error) {
        case kDetourNoError:
            return "No error.";
        case kDetourInvalidOperation:
            return "No transaction is open on this thread, or one is open already.";
        case kDetourInvalidHandle:
            return "The target, detour or way back is null, unreadable, not one this library "
                   "handed out, or the detour lies in the bytes to be patched.";
        case kDetourInvalidBlock:
            return "The function's first bytes cannot be moved: it is too short, holds an "
                   "instruction that only runs in place, branches back into them, or they are "
                   "already part of this transaction or were patched again since.";
        case kDetourNotEnoughMemory:
            return "No memory for a trampoline was found within reach of the target and of "
                   "everything its first instructions refer to.";
        case kDetourAccessDenied:
            return "The protection of the target's code could not be changed.";
        case kDetourThreadNotStopped:
            return "Another thread of the process could not be stopped while the code was "
                   "rewritten (it blocks signals, is held by a debugger or refused suspension); "
                   "nothing was written.";
        case kDetourStopSignalTaken:
            return "The program has put its own handler (or the default, or ignore) on the "
                   "signal this library stops threads with, before or during the commit, or "
                   "waits for it with sigwait; it is not sent, and no code can be rewritten "
                   "while other threads run. Nothing was written.";
        // Takes in codes without a constant in detours.h, so the result is never null.
        default:
            return "An error this library does not produce.";
    }
}

}  // namespace intercept

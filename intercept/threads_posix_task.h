// Linux: this process's threads as the kernel shows them now, read straight from /proc
// without allocating: the committer reads them while other threads are stopped.
#pragma once

#include <sys/types.h>

#include "intercept/threads_posix_proc.h"
#include "intercept/threads_posix_standing.h"

namespace intercept::threads::task {

// The calling thread's id.
pid_t currentTid();
// The monotonic clock.
long long nowNs();
// The processor time of a thread of this process, -1 once it has gone.
long long cpuTimeNs(pid_t tid);

// Calls `visit(context, tid)` with each thread id of the process; false when the list cannot
// be read.
bool forEachThread(void (*visit)(void* context, pid_t tid), void* context);
template <typename Visit>
bool forEachThread(Visit&& visit) {
    return forEachThread(
        [](void* context, pid_t tid) { (*static_cast<decltype(&visit)>(context))(tid); }, &visit);
}

// Ended when its files are gone or say so; waiting when they cannot be read otherwise.
proc::TaskState stateOf(pid_t tid);

// What its system-call file shows, with the set of a signal wait read as another process
// would: the wait may have ended and its frame be gone.
standing::Call callOf(pid_t tid, int stopSignal);

// From its status: whether its mask blocks the stop signal (not when it cannot be read), and
// how often it has gone to sleep and been put off a processor.
struct Mask {
    bool blocks = false;
    long long sleeps = -1;
    long long preemptions = -1;
};
Mask maskOf(pid_t tid, int stopSignal);

// Reads what standing::judge needs, in its order, and stops once the answer is known.
standing::Standing standingIn(pid_t tid, int stopSignal, const standing::Earlier& earlier,
                              standing::Earlier& seen);

}  // namespace intercept::threads::task

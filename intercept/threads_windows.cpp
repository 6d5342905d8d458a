// Windows: the threads are listed before any is suspended, since listing them takes the
// process heap's lock, which a suspended thread may hold. GetThreadContext returns only
// once a suspension has taken effect.
#include <windows.h>
// After <windows.h>, whose types it uses.
#include <tlhelp32.h>

#include <vector>

#include "intercept/threads.h"

namespace intercept::threads {

// Suspends the other threads of the process, lets a caller read and change where each goes on,
// then sets them running again. stop() fills three parallel vectors in which one index means one
// thread. instructionPointer() and moveTo() need those entries, so they must come before resume(),
// which empties them.
struct Freeze::State {
    std::vector<HANDLE> handles;
    std::vector<CONTEXT> contexts;
    std::vector<bool> alive;
    std::size_t suspended = 0;
};

Freeze::Freeze() : state_(std::make_unique<State>()) {}

Freeze::~Freeze() {
    resume();
}

namespace {

bool hasEnded(HANDLE thread) {
    return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
}

}  // namespace

bool Freeze::stop() {
    // Lets the threads of an earlier stop() go first, so that none is suspended twice and the
    // vectors start empty.
    resume();
    State& s = *state_;
    const DWORD process = GetCurrentProcessId();
    const DWORD self = GetCurrentThreadId();
    std::vector<DWORD> ids;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        // The snapshot covers every process, hence the owner test. The calling thread is left out,
        // since it could not resume itself.
        if (entry.th32OwnerProcessID == process && entry.th32ThreadID != self) {
            ids.push_back(entry.th32ThreadID);
        }
    }
    CloseHandle(snapshot);

    constexpr DWORD kAccess =
        THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT | SYNCHRONIZE;
    for (DWORD id : ids) {
        const HANDLE thread = OpenThread(kAccess, FALSE, id);
        if (thread != nullptr) {
            s.handles.push_back(thread);
        } else if (GetLastError() != ERROR_INVALID_PARAMETER) {  // not ended: refused
            resume();
            return false;
        }
    }
    s.contexts.resize(s.handles.size());
    s.alive.assign(s.handles.size(), false);

    // From here until resume() nothing allocates.
    for (std::size_t i = 0; i < s.handles.size(); ++i) {
        // Should suspending thread 2 fail, the count stands at 2 and resume() wakes just threads 0
        // and 1.
        s.suspended = i;
        if (SuspendThread(s.handles[i]) == static_cast<DWORD>(-1)) {
            if (hasEnded(s.handles[i])) continue;
            resume();
            return false;
        }
        s.alive[i] = true;
        s.contexts[i].ContextFlags = CONTEXT_CONTROL;
        if (!GetThreadContext(s.handles[i], &s.contexts[i])) {
            if (hasEnded(s.handles[i])) {
                // Zero marks a thread that ended after its suspension, the same answer
                // instructionPointer() gives when alive is false.
                s.contexts[i].Rip = 0;
                continue;
            }
            // Thread i is already suspended here, so the count must include it or resume() would
            // leave it stopped.
            s.suspended = i + 1;
            resume();
            return false;
        }
    }
    s.suspended = s.handles.size();
    return true;
}

Freeze::Refusal Freeze::refusal() const {
    return Refusal::ThreadNotStopped;
}

std::size_t Freeze::count() const {
    return state_->suspended;
}

std::uintptr_t Freeze::instructionPointer(std::size_t index) const {
    const State& s = *state_;
    return s.alive[index] ? static_cast<std::uintptr_t>(s.contexts[index].Rip) : 0;
}

void Freeze::moveTo(std::size_t index, std::uintptr_t instructionPointer) {
    State& s = *state_;
    s.contexts[index].Rip = static_cast<DWORD64>(instructionPointer);
    s.contexts[index].ContextFlags = CONTEXT_CONTROL;
    SetThreadContext(s.handles[index], &s.contexts[index]);
}

void Freeze::resume() {
    State& s = *state_;
    for (std::size_t i = 0; i < s.suspended; ++i) {
        if (s.alive[i]) ResumeThread(s.handles[i]);
    }
    // Closes handles of threads that were never suspended too, as when stop() gives up while still
    // opening them.
    for (HANDLE thread : s.handles) CloseHandle(thread);
    s.handles.clear();
    s.contexts.clear();
    s.alive.clear();
    s.suspended = 0;
}

}  // namespace intercept::threads

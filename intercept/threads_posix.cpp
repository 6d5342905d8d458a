// Linux: the freeze. Each other thread gets a slot and is sent the stop signal
// (threads_posix_signal.h) unless the kernel shows (threads_posix_task.h) that it would not
// take it now; the committer then waits until each has arrived in the handler, has ended, or
// has had time enough. The committer allocates nothing while anyone waits in the handler.
//
// Should the program put a handler of its own on the signal, the default or ignore, or wait
// for it with sigwait, no commit sends it again. A thread that blocks it is not sent it until
// it takes signals again.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "intercept/threads.h"
#include "intercept/threads_posix_signal.h"
#include "intercept/threads_posix_task.h"

namespace intercept::threads {
namespace {

using proc::TaskState;
using standing::Standing;
using stop_signal::Progress;
using stop_signal::Slot;
using stop_signal::SlotWord;
using enum stop_signal::Step;

// A thread that has not arrived in the handler after this much of its own time counts as one
// that cannot be stopped (it blocks the signal, or a debugger holds it). Its own time is what
// it spent asleep or stopped, and on a processor: waiting for one does not count, so that a
// loaded machine does not fail the commit. The wall-time bound holds for a thread that is
// starved for good.
constexpr long long kArrivalTimeoutNs = 1'000'000'000;
constexpr long long kArrivalLimitNs = 30'000'000'000;
constexpr long kPollNs = 5'000'000;
constexpr long kDeferredPollNs = 100'000;

void startProgress(Progress& progress, pid_t tid) {
    progress.since = progress.last = task::nowNs();
    progress.cpu = task::cpuTimeNs(tid);
    progress.own = 0;
    progress.seen = {};
}

// Adds the thread's own time since the last sample: all of it while it waits for something
// else than a processor, only its processor time while it runs or waits for one. False once
// it has had too much of it, or has waited too long in all.
bool stillWithinBound(Progress& progress, pid_t tid, TaskState state, long long now) {
    const long long cpu = task::cpuTimeNs(tid);
    const long long ran = cpu >= progress.cpu ? cpu - progress.cpu : 0;
    progress.own += state == TaskState::Runnable ? ran : std::max(now - progress.last, ran);
    progress.last = now;
    progress.cpu = cpu;
    return progress.own < kArrivalTimeoutNs && now - progress.since < kArrivalLimitNs;
}

enum class Sending { Done, Failed, Taken };

// Sends the stop signal to the thread of `slot` unless, sent now, it would wait for whoever
// takes it first: a thread that blocks it is deferred until it no longer does, and one that
// waits for it (sigwait) means the program has taken the signal. While a wait begins or
// ends the kernel shows the signal as free for a moment, longer when the thread then waits
// for a processor; so only a few looks that all find it free with proof let it go, and a
// thread without proof is looked at again soon. Failed when it could not be sent (the slot
// marks an ended thread gone, which is no failure).
Sending signalOrDefer(Slot& slot, pid_t process, pid_t tid) {
    standing::Earlier seen;
    for (int look = 0; look < 4; ++look) {
        standing::Earlier now;
        const Standing judged =
            task::standingIn(tid, stop_signal::number(), slot.progress.seen, now);
        if (look == 0) seen = now;
        if (judged == Standing::Free) continue;
        slot.progress.seen = seen;
        slot.store({tid, kDeferred});
        return judged == Standing::Awaited ? Sending::Taken : Sending::Done;
    }
    // The program may have taken the signal over since the last send: a signal sent now
    // would reach its handler, or end the process.
    if (!stop_signal::handlerIsOurs()) {
        slot.store({tid, kDeferred});
        return Sending::Taken;
    }
    slot.store({tid, kSignaled});
    const int error = stop_signal::send(process, tid);
    if (error == 0) return Sending::Done;
    slot.advance({tid, kSignaled}, {tid, kGone});
    return error == ESRCH ? Sending::Done : Sending::Failed;
}

// Whether the thread has left the stop handler: the handler runs with every signal blocked,
// so until its return restores the thread's own mask the stop signal is among the blocked
// ones ("SigBlk"). A thread that has ended is out too.
bool outOfHandler(pid_t tid) {
    return !task::maskOf(tid, stop_signal::number()).blocks;
}

// A thread that said it is done still runs the handler's last instructions, which are this
// library's code: it must be out of them before anyone may unload the library.
void awaitOutOfHandler(Progress& progress, pid_t tid) {
    startProgress(progress, tid);
    for (long long next = progress.since + kPollNs; !outOfHandler(tid);) {
        const long long now = task::nowNs();
        if (now >= next) {
            next = now + kPollNs;
            const TaskState state = task::stateOf(tid);
            if (state == TaskState::Ended || !stillWithinBound(progress, tid, state, now)) break;
        }
        const timespec pause{0, 100'000};
        ::nanosleep(&pause, nullptr);
    }
}

// Lets every arrived thread of the table go and waits until each has left the handler.
void releaseAll(Slot* table, std::size_t count) {
    bool any = false;
    for (std::size_t i = 0; i < count; ++i) {
        const SlotWord word = table[i].load();
        if (word.step == kArrived) {
            table[i].store({word.tid, kReleased});
            any = true;
        }
    }
    if (!any) return;
    stop_signal::releaseStopped();
    for (;;) {
        const int seen = stop_signal::arrivalsSeen();
        if (std::none_of(table, table + count,
                         [](const Slot& slot) { return slot.load().step == kReleased; })) {
            break;
        }
        stop_signal::awaitArrival(seen);
    }
    for (std::size_t i = 0; i < count; ++i) {
        const SlotWord word = table[i].load();
        if (word.step == kDone) awaitOutOfHandler(table[i].progress, word.tid);
    }
}

// One try at stopping every other thread with the slot table as it is.
class Attempt {
  public:
    Attempt(pid_t self, pid_t process)
        : table_(stop_signal::slots()), self_(self), process_(process) {
        stop_signal::setSlotsInUse(0);
    }

    // A thread not yet stopped may start another: lists them again until a pass finds no
    // one new, and waits after each pass until those it found have arrived.
    void stopAll() {
        for (bool found = true; found && !full_ && !failed_;) {
            const std::size_t passBegin = count_;
            found = listNew();
            awaitArrivals(passBegin);
        }
    }

    // Takes back the slots of an attempt that failed or ran out of room.
    void giveUp() {
        // Those still on their way find no slot when they come.
        for (std::size_t i = 0; i < count_; ++i) {
            const SlotWord word = table_[i].load();
            if (word.step == kSignaled) {
                table_[i].advance(word, {word.tid, kAbandoned});
                stop_signal::noteLateSignal();
            } else if (word.step == kDeferred) {
                table_[i].store({word.tid, kAbandoned});
            }
        }
        // One still reporting arrives at once; wait for it so that it is let go too.
        for (std::size_t i = 0; i < count_; ++i) {
            while (table_[i].load().step == kArriving) {
                const timespec poll{0, kPollNs};
                stop_signal::awaitArrival(stop_signal::arrivalsSeen(), &poll);
            }
        }
        releaseAll(table_, count_);
        stop_signal::setSlotsInUse(0);
    }

    bool stoppedAll() const { return !failed_ && !full_; }
    bool failed() const { return failed_; }
    bool taken() const { return taken_; }
    std::size_t count() const { return count_; }

  private:
    // What one look at the slots of a pass found.
    struct Look {
        bool pending = false;   // someone has yet to arrive
        bool deferred = false;  // among them one not yet sent the signal
        bool overdue = false;   // someone has had time enough
    };

    void note(Sending sending) {
        taken_ = taken_ || sending == Sending::Taken;
        failed_ = failed_ || sending != Sending::Done;
    }

    bool alreadyListed(pid_t tid) const {
        return std::any_of(table_, table_ + count_, [tid](const Slot& slot) {
            return slot.load(std::memory_order_relaxed).tid == tid;
        });
    }

    // One pass over the thread list: a slot and a signal for each thread not listed before.
    // True when it found one.
    bool listNew() {
        bool found = false;
        const bool listed = task::forEachThread([&](pid_t tid) {
            if (tid == self_ || full_ || failed_ || alreadyListed(tid)) return;
            if (count_ == stop_signal::slotCapacity()) {
                full_ = true;
                return;
            }
            Slot& slot = table_[count_];
            slot.at.store(0, std::memory_order_relaxed);
            slot.moveTo.store(0, std::memory_order_relaxed);
            startProgress(slot.progress, tid);
            slot.store({tid, kDeferred});
            stop_signal::setSlotsInUse(++count_);
            found = true;
            note(signalOrDefer(slot, process_, tid));
        });
        if (!listed) failed_ = true;
        return found;
    }

    // Waits until every thread from slot `from` on has arrived or ended, signalling those
    // deferred once they take the signal; fails once one has had time enough.
    void awaitArrivals(std::size_t from) {
        // How a late thread stands is asked only now and then: it costs a file.
        long long nextCheck = task::nowNs() + kPollNs;
        while (!failed_) {
            const int seen = stop_signal::arrivalsSeen();
            const long long now = task::nowNs();
            const bool check = now >= nextCheck;
            if (check) nextCheck = now + kPollNs;
            Look all;
            for (std::size_t i = from; i < count_; ++i) {
                const Look one = lookAt(table_[i], check, now);
                all.pending = all.pending || one.pending;
                all.deferred = all.deferred || one.deferred;
                all.overdue = all.overdue || one.overdue;
            }
            if (!all.pending) break;
            if (all.overdue) {
                failed_ = true;
                break;
            }
            const timespec poll{0, all.deferred ? kDeferredPollNs : kPollNs};
            stop_signal::awaitArrival(seen, &poll);
        }
    }

    // Looks at one slot of the pass; with `check`, at its thread's state and time too.
    Look lookAt(Slot& slot, bool check, long long now) {
        const SlotWord word = slot.load();
        if (word.step != kDeferred && word.step != kSignaled && word.step != kArriving) return {};
        const TaskState state = check ? task::stateOf(word.tid) : TaskState::Runnable;
        Look look;
        look.overdue = check && state != TaskState::Ended &&
                       !stillWithinBound(slot.progress, word.tid, state, now);
        const bool ended = check && state == TaskState::Ended;
        if (word.step == kDeferred) {
            if (ended) {
                slot.store({word.tid, kGone});
                return look;
            }
            // Most often a thread on its way out of the last commit's handler, which takes
            // signals again at once: looked at again soon.
            note(signalOrDefer(slot, process_, word.tid));
            look.pending = look.deferred = true;
            return look;
        }
        if (word.step == kSignaled && ended && slot.advance(word, {word.tid, kGone})) return look;
        look.pending = true;
        return look;
    }

    Slot* const table_;
    const pid_t self_;
    const pid_t process_;
    std::size_t count_ = 0;
    bool full_ = false;
    bool failed_ = false;
    bool taken_ = false;
};

}  // namespace

struct Freeze::State {
    std::size_t count = 0;  // slots of this freeze
    bool stopped = false;
    Refusal refusal = Refusal::ThreadNotStopped;
};

Freeze::Freeze() : state_(std::make_unique<State>()) {}

Freeze::~Freeze() {
    resume();
}

bool Freeze::stop() {
    resume();
    const pid_t self = task::currentTid();
    const pid_t process = ::getpid();
    std::size_t others = 0;
    if (!task::forEachThread([&](pid_t tid) { others += tid != self; })) return false;
    if (others == 0) return true;
    state_->refusal = Refusal::ThreadNotStopped;
    if (!stop_signal::install()) return false;
    if (!stop_signal::handlerIsOurs()) {
        state_->refusal = Refusal::SignalTaken;
        return false;
    }
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Room for the threads seen now and those started before their creator stops.
        if (stop_signal::slotCapacity() < 2 * others + 16) stop_signal::growSlots(2 * others + 16);
        Attempt pass(self, process);
        pass.stopAll();
        if (pass.stoppedAll()) {
            state_->count = pass.count();
            state_->stopped = true;
            return true;
        }
        pass.giveUp();
        // A signal that met the program's handler, not ours, never arrives.
        if (pass.taken() || !stop_signal::handlerIsOurs()) state_->refusal = Refusal::SignalTaken;
        if (pass.failed()) return false;
        others = stop_signal::slotCapacity();  // a larger table next time
    }
    return false;
}

Freeze::Refusal Freeze::refusal() const {
    return state_->refusal;
}

std::size_t Freeze::count() const {
    return state_->stopped ? state_->count : 0;
}

std::uintptr_t Freeze::instructionPointer(std::size_t index) const {
    const Slot& slot = stop_signal::slots()[index];
    if (slot.load().step != kArrived) return 0;
    return slot.at.load(std::memory_order_relaxed);
}

void Freeze::moveTo(std::size_t index, std::uintptr_t instructionPointer) {
    stop_signal::slots()[index].moveTo.store(instructionPointer, std::memory_order_relaxed);
}

void Freeze::resume() {
    if (!state_->stopped) return;
    releaseAll(stop_signal::slots(), state_->count);
    stop_signal::setSlotsInUse(0);
    state_->stopped = false;
    state_->count = 0;
}

}  // namespace intercept::threads

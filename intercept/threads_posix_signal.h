// Linux: the stop signal. A thread cannot suspend another, so each one is sent a real-time
// signal whose handler finds the slot the committer set out for it, records where the thread
// was interrupted, and waits in the kernel until the committer lets it go, after moving it if
// told. The handler keeps to atomics and raw system calls.
//
// The signal is the program's as much as ours: once the program puts a handler of its own on
// it, the default or ignore, the handler is no longer ours and the signal must not be sent.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "intercept/threads_posix_standing.h"

namespace intercept::threads::stop_signal {

// Where a slot's thread is in being stopped and let go.
enum class Step : std::uint32_t {
    kDeferred,   // blocks the signal, or not yet seen to take it: not sent until it does
    kSignaled,   // sent, not yet arrived
    kArriving,   // in the handler, reporting
    kArrived,    // waiting to be let go
    kReleased,   // let go, maybe moved
    kDone,       // back out of the handler
    kGone,       // ended before it arrived
    kAbandoned,  // never arrived in time; a late signal finds no slot
};

// A slot's thread and its step, kept in one atomic word so that a late signal of an abandoned
// thread can never claim a slot since given to another.
struct SlotWord {
    pid_t tid = 0;
    Step step = Step::kDeferred;

    static constexpr SlotWord unpack(std::uint64_t word) {
        return {static_cast<pid_t>(word >> 32), static_cast<Step>(word & 0xFFFFFFFF)};
    }
    constexpr std::uint64_t pack() const {
        return std::uint64_t{static_cast<std::uint32_t>(tid)} << 32 |
               static_cast<std::uint32_t>(step);
    }
    friend constexpr bool operator==(SlotWord, SlotWord) = default;
};

// The committer's measure of a thread's own time since it was first looked at.
struct Progress {
    long long since = 0;  // wall time then
    long long last = 0;   // wall time of the last sample
    long long cpu = 0;    // the thread's processor time at the last sample
    long long own = 0;
    standing::Earlier seen;  // what the last judgement of its standing saw
};

// One thread to stop: set out by the committer, claimed and reported on by the handler.
class Slot {
  public:
    SlotWord load(std::memory_order order = std::memory_order_acquire) const {
        return SlotWord::unpack(word_.load(order));
    }
    void store(SlotWord word, std::memory_order order = std::memory_order_release) {
        word_.store(word.pack(), order);
    }
    // Moves the word from `from` to `to`; false when it no longer holds `from`.
    bool advance(SlotWord from, SlotWord to) {
        std::uint64_t expected = from.pack();
        return word_.compare_exchange_strong(expected, to.pack());
    }

    std::atomic<std::uintptr_t> at{0};      // where the handler found the thread
    std::atomic<std::uintptr_t> moveTo{0};  // where it goes on, unless 0
    Progress progress;                      // the committer's alone

  private:
    std::atomic<std::uint64_t> word_{0};
};

// The committer's side of the slot table the handler searches. The table grows only while
// nothing is stopped; every table ever used is kept, as a late signal may still read an old one.
Slot* slots();
std::size_t slotCapacity();
void growSlots(std::size_t capacity);
// The handler claims only among the first `count` slots.
void setSlotsInUse(std::size_t count);

// Takes a real-time signal nobody else handles, once and for good; false when there is none.
bool install();
// Whether the signal still leads to our handler.
bool handlerIsOurs();
// A signal was sent that may still arrive after its commit gave up on it, or after the
// library is gone: then the signal goes to ignored rather than to its default.
void noteLateSignal();
// The signal taken, or 0.
int number();
// Sends the signal to thread `tid` of `process`; 0, or the errno of the failure.
int send(pid_t process, pid_t tid);

// The handler counts each arrival and departure, and waits until the committer releases it.
int arrivalsSeen();
void awaitArrival(int seen, const timespec* timeout = nullptr);
void releaseStopped();

}  // namespace intercept::threads::stop_signal

// Holding the process's other threads still while code they may be running is rewritten.
// One implementation per platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace intercept::threads {

// Every thread of the process but the calling one, stopped between stop() and resume().
// Nothing in between may allocate: a stopped thread may hold the allocator's lock.
class Freeze {
  public:
    Freeze();
    Freeze(const Freeze&) = delete;
    Freeze& operator=(const Freeze&) = delete;
    ~Freeze();  // resumes what is still stopped

    // False when some thread could not be stopped; then none stays stopped.
    bool stop();
    // Why the last stop() failed: a thread that could not be stopped, or (POSIX) the program
    // has since put its own handler, the default or ignore on the signal that stops threads,
    // or waits for it with sigwait; the signal then is not sent.
    enum class Refusal { ThreadNotStopped, SignalTaken };
    Refusal refusal() const;
    // The stopped threads by index; an instruction pointer of 0 marks an index to skip (a
    // thread that ended while being stopped).
    std::size_t count() const;
    std::uintptr_t instructionPointer(std::size_t index) const;
    // Where the thread goes on once resumed.
    void moveTo(std::size_t index, std::uintptr_t instructionPointer);
    void resume();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace intercept::threads

// What stopping the other threads adds to a commit: one replacement attached and removed
// again (two commits) per iteration, with 0, 4 and 64 other threads waiting on a condition
// variable, as most of a game's threads are at any moment, and with 4 threads busy calling
// the target itself.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "intercept/detours.h"

extern "C" int mirrel_bench_target(int);
// push rbp; mov rbp,rsp; mov eax,arg; add eax,1; pop rbp; ret
asm(".text\n.globl mirrel_bench_target\n.type mirrel_bench_target, @function\n"
    ".p2align 4\nmirrel_bench_target:\n"
    "pushq %rbp\nmovq %rsp, %rbp\nmovl %edi, %eax\naddl $1, %eax\npopq %rbp\nret\n"
    "int3\nint3\nint3\nint3\nint3\nint3\nint3\nint3\n"
    ".size mirrel_bench_target, .-mirrel_bench_target\n");

namespace {

int detour(int x) {
    return -x;
}

class OtherThreads {
  public:
    OtherThreads(int count, bool busy) {
        for (int i = 0; i < count; ++i) {
            threads_.emplace_back([this, busy] {
                if (busy) {
                    using Function = int (*)(int);
                    Function volatile function = mirrel_bench_target;
                    while (!stop_.load(std::memory_order_relaxed)) {
                        benchmark::DoNotOptimize(function(1));
                    }
                    return;
                }
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stop_.load(); });
            });
        }
    }
    ~OtherThreads() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

void attachAndDetach(benchmark::State& state, bool busy) {
    OtherThreads others(static_cast<int>(state.range(0)), busy);
    void* target = reinterpret_cast<void*>(&mirrel_bench_target);
    for (auto _ : state) {
        void* pointer = target;
        DetourTransactionBegin();
        DetourAttach(&pointer, reinterpret_cast<void*>(&detour));
        if (DetourTransactionCommit() != kDetourNoError) state.SkipWithError("attach failed");
        DetourTransactionBegin();
        DetourDetach(&pointer, reinterpret_cast<void*>(&detour));
        if (DetourTransactionCommit() != kDetourNoError) state.SkipWithError("detach failed");
    }
}

void BM_CommitWithWaitingThreads(benchmark::State& state) {
    attachAndDetach(state, false);
}
BENCHMARK(BM_CommitWithWaitingThreads)->Arg(0)->Arg(4)->Arg(64)->UseRealTime();

void BM_CommitWithBusyCallers(benchmark::State& state) {
    attachAndDetach(state, true);
}
BENCHMARK(BM_CommitWithBusyCallers)->Arg(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// Linux: whether a thread may be sent the stop signal, judged from what the kernel shows of
// it. Pure, so that the races the rule exists for can be played from canned readings.
#pragma once

namespace intercept::threads::standing {

// What the thread's system-call file shows: that it runs (or waits for a processor), that it
// waits in sigwait, sigwaitinfo or sigtimedwait for a set that holds the stop signal (while
// they wait, the kernel shows the signal as not blocked), or that it sleeps in another call.
enum class Call { Running, AwaitsStopSignal, Other };

// One look at a thread, in the order it is taken: its call, then its processor time and the
// clock, then its status (mask and switch counts). The second look takes its status before
// the times, so that the times span both looks. A count or time the kernel did not give is -1.
struct Reading {
    Call call = Call::Other;
    bool blocks = false;         // its mask blocks the stop signal
    long long sleeps = -1;       // how often it has gone to sleep
    long long preemptions = -1;  // how often it has been put off a processor
    long long cpuNs = -1;        // its processor time
    long long wallNs = -1;       // the monotonic clock
};

// What an earlier judgement saw of the same thread; -1 when there was none.
struct Earlier {
    long long sleeps = -1;
    long long preemptions = -1;
    long long cpuNs = -1;
};

// The stop signal's standing in the thread's own mask, as far as the kernel shows it:
// Unsure while the thread runs or waits for a processor without proof that it is not just
// back from a sigwait, whose own mask the kernel puts back only then.
enum class Standing { Free, Blocked, Awaited, Unsure };

// Judges two looks at a thread, `first` then `second`, against what the last judgement saw.
// The fields are read in the order they are taken: once a look shows the thread awaiting or
// blocking the signal, the rest is not read (a reader may stop there). When it gets as far
// as weighing proof, `seen` receives what the next judgement compares with.
Standing judge(const Earlier& earlier, const Reading& first, const Reading& second, Earlier& seen);

}  // namespace intercept::threads::standing

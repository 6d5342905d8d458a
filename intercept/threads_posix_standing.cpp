#include "intercept/threads_posix_standing.h"

namespace intercept::threads::standing {

Standing judge(const Earlier& earlier, const Reading& first, const Reading& second, Earlier& seen) {
    if (first.call == Call::AwaitsStopSignal) return Standing::Awaited;
    if (first.blocks) return Standing::Blocked;
    if (second.call == Call::AwaitsStopSignal) return Standing::Awaited;
    if (second.blocks) return Standing::Blocked;
    const long long ran = second.cpuNs - first.cpuNs, elapsed = second.wallNs - first.wallNs;
    // Proof enough: it slept in another call at both looks; or it ran all along; or since
    // the last judgement it ran and was put off a processor, but never slept, so it cannot
    // be just back from a wait.
    const bool asleep = first.call == Call::Other && second.call == Call::Other;
    const bool ranAllAlong = elapsed > 0 && ran * 4 >= elapsed * 3;
    const bool preemptedOnly = earlier.sleeps >= 0 && second.sleeps == earlier.sleeps &&
                               second.preemptions > earlier.preemptions &&
                               first.cpuNs > earlier.cpuNs;
    seen.sleeps = second.sleeps;
    seen.preemptions = second.preemptions;
    seen.cpuNs = second.cpuNs;
    return asleep || ranAllAlong || preemptedOnly ? Standing::Free : Standing::Unsure;
}

}  // namespace intercept::threads::standing

/*
 * Decides whether AVX2 code may run by asking the processor through CPUID and the system through
 * the extended control register. The checks go in a fixed order, because each one makes the next
 * valid to ask. Off x86-64 the answer is a constant false.
 */
#include "engine/cpu_features.h"

#include <cstdint>

#include "host/compiler.h"

#if defined(_M_X64) || defined(__x86_64__)
#if defined(_MSC_VER)
#include <intrin.h>
#else
#include <cpuid.h>
#include <immintrin.h>
#endif
#endif

namespace mirrel {

#if defined(_M_X64) || defined(__x86_64__)
namespace {

struct CpuidResult {
    std::uint32_t eax, ebx, ecx, edx;
};

CpuidResult cpuid(std::uint32_t leaf, std::uint32_t subleaf) {
#if defined(_MSC_VER)
    int registers[4];
    __cpuidex(registers, static_cast<int>(leaf), static_cast<int>(subleaf));
    return {static_cast<std::uint32_t>(registers[0]), static_cast<std::uint32_t>(registers[1]),
            static_cast<std::uint32_t>(registers[2]), static_cast<std::uint32_t>(registers[3])};
#else
    CpuidResult result{};
    __cpuid_count(leaf, subleaf, result.eax, result.ebx, result.ecx, result.edx);
    return result;
#endif
}

// Only called once OSXSAVE says the instruction exists.
MIRREL_TARGET_XSAVE std::uint64_t enabledRegisterState() {
    return _xgetbv(0);
}

bool detectAvx2() {
    constexpr std::uint32_t kOsXsave = 1u << 27;  // leaf 1, ecx
    constexpr std::uint32_t kAvx = 1u << 28;      // leaf 1, ecx
    constexpr std::uint32_t kAvx2 = 1u << 5;      // leaf 7, ebx
    constexpr std::uint64_t kSseAndAvxState = 0x6;
    // Leaf 0 returns the highest basic leaf in eax. Beyond that limit a processor may answer with
    // another leaf's data, so the AVX2 bit would mean nothing.
    if (cpuid(0, 0).eax < 7) return false;
    const CpuidResult features = cpuid(1, 0);
    if ((features.ecx & kOsXsave) == 0 || (features.ecx & kAvx) == 0) return false;
    // Both bits must be set: a state of 0x2 covers the SSE registers but not the upper AVX halves.
    if ((enabledRegisterState() & kSseAndAvxState) != kSseAndAvxState) return false;
    return (cpuid(7, 0).ebx & kAvx2) != 0;
}

}  // namespace

bool cpuHasAvx2() {
    // Initialised by the first call, even with several threads; later calls skip the slow CPUID.
    static const bool has = detectAvx2();
    return has;
}
#else
bool cpuHasAvx2() {
    return false;
}
#endif

}  // namespace mirrel

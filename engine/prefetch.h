// A hint that memory will be read soon, so that its miss overlaps other work. A prefetch
// never faults, whatever the address.
#pragma once

#if defined(_M_X64) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace mirrel {

inline void prefetchLine(const void* address) {
#if defined(_M_X64) || defined(__x86_64__)
    _mm_prefetch(static_cast<const char*>(address), _MM_HINT_T0);
#else
    (void)address;
#endif
}

}  // namespace mirrel

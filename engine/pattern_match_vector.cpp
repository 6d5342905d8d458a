// The scan over many start offsets at once: both anchor bytes are compared at their
// positions for a block of consecutive offsets, and only offsets where both agree are
// checked whole. A block is taken only while all its offsets are starts, so every load
// stays inside the image; the caller walks what is left.
#include <bit>
#include <cstdint>

#include "engine/pattern_match_internal.h"
#include "host/compiler.h"

#if defined(_M_X64) || defined(__x86_64__)
#include <immintrin.h>
#define MIRREL_X86_64 1
#endif

namespace mirrel::pattern {

#if defined(MIRREL_X86_64)

namespace {

// Candidates in ascending order, so the first whole match is the lowest one.
template <typename Bits>
const std::uint8_t* checkCandidates(const Search& search, std::size_t block, Bits candidates) {
    while (candidates != 0) {
        const std::uint8_t* at = search.base + block + std::countr_zero(candidates);
        if (matchesAt(search, at)) return at;
        candidates &= candidates - 1;
    }
    return nullptr;
}

}  // namespace

const std::uint8_t* scanSse2(const Search& search, std::size_t& from) {
    constexpr std::size_t kWidth = 16;
    const std::uint8_t* first = search.base + search.anchors.position[0];
    const std::uint8_t* second = search.base + search.anchors.position[1];
    const __m128i firstValue = _mm_set1_epi8(static_cast<char>(search.anchors.value[0]));
    const __m128i secondValue = _mm_set1_epi8(static_cast<char>(search.anchors.value[1]));
    std::size_t block = from;
    for (; search.starts - block >= kWidth; block += kWidth) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + block));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + block));
        const auto candidates = static_cast<std::uint32_t>(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpeq_epi8(a, firstValue), _mm_cmpeq_epi8(b, secondValue))));
        if (candidates == 0) continue;
        if (const std::uint8_t* match = checkCandidates(search, block, candidates)) return match;
    }
    from = block;
    return nullptr;
}

namespace {

MIRREL_TARGET_AVX2 std::uint32_t avx2Candidates(const std::uint8_t* first,
                                                const std::uint8_t* second, __m256i firstValue,
                                                __m256i secondValue) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(second));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(
        _mm256_and_si256(_mm256_cmpeq_epi8(a, firstValue), _mm256_cmpeq_epi8(b, secondValue))));
}

}  // namespace

// Two blocks of 32 per step, so that the loop's own cost stays below the memory's.
MIRREL_TARGET_AVX2 const std::uint8_t* scanAvx2(const Search& search, std::size_t& from) {
    constexpr std::size_t kWidth = 32;
    const std::uint8_t* first = search.base + search.anchors.position[0];
    const std::uint8_t* second = search.base + search.anchors.position[1];
    const __m256i firstValue = _mm256_set1_epi8(static_cast<char>(search.anchors.value[0]));
    const __m256i secondValue = _mm256_set1_epi8(static_cast<char>(search.anchors.value[1]));
    std::size_t block = from;
    for (; search.starts - block >= 2 * kWidth; block += 2 * kWidth) {
        const std::uint64_t low =
            avx2Candidates(first + block, second + block, firstValue, secondValue);
        const std::uint64_t high = avx2Candidates(first + block + kWidth, second + block + kWidth,
                                                  firstValue, secondValue);
        const std::uint64_t candidates = low | (high << kWidth);
        if (candidates == 0) continue;
        if (const std::uint8_t* match = checkCandidates(search, block, candidates)) return match;
    }
    if (search.starts - block >= kWidth) {
        const std::uint32_t candidates =
            avx2Candidates(first + block, second + block, firstValue, secondValue);
        if (const std::uint8_t* match = checkCandidates(search, block, candidates)) return match;
        block += kWidth;
    }
    from = block;
    return nullptr;
}

#else

// Elsewhere the byte walk does it all.
const std::uint8_t* scanSse2(const Search&, std::size_t&) {
    return nullptr;
}
const std::uint8_t* scanAvx2(const Search&, std::size_t&) {
    return nullptr;
}

#endif

}  // namespace mirrel::pattern

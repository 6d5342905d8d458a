// A fixed series of mutations of a database's bytes (bytes flipped, 32-bit fields set to
// edge values, the file cut short), the same on every platform and run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

namespace pdb_mutate {

// xorshift64: the same series on every platform and run.
struct Random {
    std::uint64_t state;
    std::uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    std::size_t below(std::size_t bound) { return bound == 0 ? 0 : next() % bound; }
};

inline void mutate(std::vector<std::uint8_t>& bytes, Random& random) {
    static constexpr std::uint32_t kEdges[] = {0,          1,      0xFFFFFFFF, 0x7FFFFFFF,
                                               0x80000000, 0xFFFF, 4096,       0x10000};
    if (bytes.empty()) return;
    switch (random.below(3)) {
        case 0:
            for (std::size_t flips = 1 + random.below(8); flips > 0; --flips)
                bytes[random.below(bytes.size())] ^=
                    static_cast<std::uint8_t>(1 + random.below(255));
            break;
        case 1: {
            const std::size_t at = random.below(bytes.size() / 4) * 4;
            const std::uint32_t value = kEdges[random.below(std::size(kEdges))];
            for (std::size_t i = 0; i < 4 && at + i < bytes.size(); ++i)
                bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
            break;
        }
        default:
            bytes.resize(random.below(bytes.size()));
    }
}

// One to three mutations: what each fixed-series case applies.
inline void mutateSome(std::vector<std::uint8_t>& bytes, Random& random) {
    for (std::size_t rounds = 1 + random.below(3); rounds > 0; --rounds) mutate(bytes, random);
}

}  // namespace pdb_mutate

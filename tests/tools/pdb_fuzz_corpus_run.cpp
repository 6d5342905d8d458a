// The fuzzer's corpus on the path the Windows tool takes (the Windows build, run under
// Wine, where libFuzzer is not): every file of the folder, and a fixed series of mutations
// of each (bytes flipped, 32-bit fields set to edge values, the file cut short), through
// the lookup with the fuzzer's checks. A crash ends the program with the fault's code.
// Usage: pdb_fuzz_corpus_run FOLDER [MUTATIONS_PER_FILE]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pdb_fuzz_check.h"

namespace {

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

void mutate(std::vector<std::uint8_t>& bytes, Random& random) {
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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: pdb_fuzz_corpus_run FOLDER [MUTATIONS_PER_FILE]\n", stderr);
        return 2;
    }
    const unsigned long mutations = argc > 2 ? std::stoul(argv[2]) : 200;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1]))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "no file in %s\n", argv[1]);
        return 1;
    }
    Random random{0x9E3779B97F4A7C15ull};
    std::size_t runs = 0;
    for (const std::filesystem::path& path : files) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<std::uint8_t> original((std::istreambuf_iterator<char>(in)),
                                                 std::istreambuf_iterator<char>());
        pdb_fuzz::checkLookup(original.data(), original.size());
        ++runs;
        for (unsigned long i = 0; i < mutations; ++i) {
            std::vector<std::uint8_t> bytes = original;
            for (std::size_t rounds = 1 + random.below(3); rounds > 0; --rounds)
                mutate(bytes, random);
            pdb_fuzz::checkLookup(bytes.data(), bytes.size());
            ++runs;
        }
    }
    std::printf("%zu files, %zu lookups: no fault\n", files.size(), runs);
    return 0;
}

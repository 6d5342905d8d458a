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
#include "pdb_mutate.h"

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
    pdb_mutate::Random random{0x9E3779B97F4A7C15ull};
    std::size_t runs = 0;
    for (const std::filesystem::path& path : files) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<std::uint8_t> original((std::istreambuf_iterator<char>(in)),
                                                 std::istreambuf_iterator<char>());
        pdb_fuzz::checkLookup(original.data(), original.size());
        ++runs;
        for (unsigned long i = 0; i < mutations; ++i) {
            std::vector<std::uint8_t> bytes = original;
            pdb_mutate::mutateSome(bytes, random);
            pdb_fuzz::checkLookup(bytes.data(), bytes.size());
            ++runs;
        }
    }
    std::printf("%zu files, %zu lookups: no fault\n", files.size(), runs);
    return 0;
}

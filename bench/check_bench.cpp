// mirrel-check on a small file that declares a huge image: time and peak memory must follow
// the file's size, not the SizeOfImage it declares.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <vector>

#include "pe_writer.h"
#include "tools/check.h"

namespace {

// About 270 KB of file: 256 KiB of code and a zero-filled section reaching 1 GiB.
std::vector<std::uint8_t> hugeDeclaredImage() {
    pe_writer::Image image;
    image.add(".text", std::vector<std::uint8_t>(0x40000, 0xCC));
    image.add(".data", std::vector<std::uint8_t>(0x2000, 0x11));
    image.add(".bss", {}, 0x3FF00000);
    return image.build();
}

long peakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_CheckHugeDeclaredImage(benchmark::State& state) {
    const std::vector<std::uint8_t> file = hugeDeclaredImage();
    const long before = peakResidentKiB();
    std::uint32_t sizeOfImage = 0;
    for (auto _ : state) {
        const auto outcome = mirrel::check::checkBytes(file.data(), file.size(), "huge.exe");
        if (!outcome.report) {
            state.SkipWithError(outcome.error.c_str());
            return;
        }
        sizeOfImage = outcome.report->sizeOfImage;
        benchmark::DoNotOptimize(outcome.report->patterns.data());
    }
    state.counters["file_KiB"] = static_cast<double>(file.size()) / 1024;
    state.counters["declared_MiB"] = static_cast<double>(sizeOfImage) / (1 << 20);
    // The process's peak so far, and how much this benchmark raised it.
    state.counters["peak_rss_KiB"] = static_cast<double>(peakResidentKiB());
    state.counters["peak_rise_KiB"] = static_cast<double>(peakResidentKiB() - before);
}
BENCHMARK(BM_CheckHugeDeclaredImage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

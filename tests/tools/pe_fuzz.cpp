// Any bytes as a game executable: the check must neither crash, nor read outside the bytes
// or its image, nor throw; whatever it reports must lie inside the image it mapped.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tools/check.h"

namespace {

// Small, so that each input's scan stays quick; the limit's own check is a unit test.
constexpr std::uint64_t kFuzzMapLimit = 64 * 1024;

void fail(const char* why) {
    std::fprintf(stderr, "pe fuzz: %s\n", why);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto outcome = mirrel::check::checkBytes(data, size, "fuzz.exe", kFuzzMapLimit);
    try {
        (void)mirrel::check::text(outcome);
        (void)mirrel::check::json(outcome).dump(-1, ' ', false,
                                                nlohmann::json::error_handler_t::replace);
    } catch (const std::exception& e) {
        fail(e.what());
    }
    if (!outcome.report) {
        if (outcome.error.empty()) fail("no report and no reason");
        return 0;
    }
    const auto& report = *outcome.report;
    if (report.sizeOfImage > kFuzzMapLimit) fail("mapped past the limit");
    for (const auto& pattern : report.patterns) {
        if (pattern.matches != 0 && pattern.lowestRva >= report.sizeOfImage) {
            fail("a match outside the image");
        }
        if (pattern.targetUsable &&
            (pattern.targetRva < 0 || pattern.targetRva >= report.sizeOfImage)) {
            fail("a usable target outside the image");
        }
    }
    for (const auto& symbol : report.symbols) {
        if (symbol.exported && symbol.exported->rva >= report.sizeOfImage) {
            fail("an export outside the image");
        }
    }
    return 0;
}

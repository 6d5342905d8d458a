// Real Windows-ABI machine code for the scan benchmarks: the .text sections of Debian's Wine
// x86_64-windows DLLs, one after the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct CodeCorpus {
    std::vector<std::uint8_t> bytes;
    std::size_t files = 0;
};

inline constexpr const char* kWineCodeFolder = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows";

// Every .dll of `folder`, in name order; files that are no 64-bit image are passed over.
CodeCorpus readCodeSections(const std::string& folder = kWineCodeFolder);

}  // namespace bench

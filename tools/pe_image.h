// A 64-bit Windows PE image read from a file's bytes and laid out as the system loader
// would: headers at RVA 0, each section at its virtual address, the rest zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirrel::pe {

// More than any game executable needs, and small enough to hold in memory twice over.
inline constexpr std::uint64_t kMapLimit = std::uint64_t{1} << 30;

struct Section {
    std::string name;
    std::uint32_t virtualAddress = 0;
    std::uint32_t virtualSize = 0;  // as mapped: the raw size when the header gives none
    std::uint32_t rawOffset = 0;
    std::uint32_t rawSize = 0;
};

struct CodeView {
    std::string pdbPath;
    std::string guid;  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    std::uint32_t age = 0;
};

// The export directory's arrays, each checked to lie inside the mapped image.
struct ExportTable {
    std::uint32_t directoryRva = 0;
    std::uint32_t directorySize = 0;
    std::uint32_t functionsRva = 0;
    std::uint32_t namesRva = 0;
    std::uint32_t ordinalsRva = 0;
    std::uint32_t functionCount = 0;
    std::uint32_t nameCount = 0;
};

struct Image {
    std::vector<std::uint8_t> mapped;  // SizeOfImage bytes
    std::uint64_t imageBase = 0;
    std::uint32_t sizeOfHeaders = 0;
    std::vector<Section> sections;
    std::optional<ExportTable> exports;
    std::optional<CodeView> codeView;
};

struct ReadResult {
    std::optional<Image> image;
    std::string error;  // what is wrong, when there is no image
};

// Never reads outside `file` nor maps more than `mapLimit` bytes.
ReadResult readImage(const std::uint8_t* file, std::size_t size,
                     std::uint64_t mapLimit = kMapLimit);

// The section whose mapped range holds `rva`, or null.
const Section* sectionAt(const Image& image, std::uint64_t rva);

struct Export {
    std::uint32_t rva = 0;
    std::optional<std::string> forwarder;  // "OTHER.Name": lives in another file, not followed
};

// The export named exactly `name`, as the loader's lookup by name finds it.
std::optional<Export> findExport(const Image& image, std::string_view name);

}  // namespace mirrel::pe

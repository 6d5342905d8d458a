// A 64-bit Windows PE image read from a file's bytes and laid out as the system loader
// would: headers at RVA 0, each section's raw bytes at its virtual address, the rest zero.
// The layout is kept as runs of the file's bytes, so memory follows the file's size rather
// than the SizeOfImage it declares.
#pragma once

#include <array>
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
    // Raw bytes the loader maps: past the virtual size too, up to the raw size, as far as
    // the section's aligned span, the next section and the file allow.
    std::uint32_t mappedRawSize = 0;
};

struct CodeView {
    std::string pdbPath;          // as shown: bytes outside printable ASCII become '?'
    std::string recordedPdbPath;  // the bytes as recorded, which files are looked for by
    std::string guid;             // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    std::uint32_t age = 0;
};

// The export directory's arrays, each checked to lie inside the mapped image.
struct ExportTable {
    std::uint32_t directoryRva = 0;
    std::uint32_t directorySize = 0;
    std::uint32_t functionsRva = 0;
    std::uint32_t namesRva = 0;
    std::uint32_t ordinalsRva = 0;
    std::uint32_t ordinalBase = 0;
    std::uint32_t functionCount = 0;
    std::uint32_t nameCount = 0;
};

struct Image {
    std::vector<std::uint8_t> file;
    std::uint32_t sizeOfImage = 0;
    std::uint64_t imageBase = 0;
    std::uint32_t sizeOfHeaders = 0;
    std::vector<Section> sections;
    std::optional<ExportTable> exports;
    std::uint32_t importRva = 0;  // directories the checks read on demand; 0 when absent
    std::uint32_t resourceRva = 0;
    std::uint32_t resourceSize = 0;
    std::uint32_t exceptionRva = 0;
    std::uint32_t exceptionSize = 0;
    std::optional<CodeView> codeView;
    std::string debugDamage;  // why the debug directory could not be read, when it could not

    // File bytes at an RVA, ascending and apart; every other byte of the image is zero.
    struct Run {
        std::uint32_t rva = 0;
        std::uint32_t fileOffset = 0;
        std::uint32_t size = 0;
    };
    std::vector<Run> runs;

    // `count` bytes from `rva` as the loaded image holds them, zero past SizeOfImage.
    void copy(std::uint64_t rva, std::size_t count, std::uint8_t* out) const;
    std::uint8_t byteAt(std::uint64_t rva) const;
};

// File text shown to people and scripts: bytes outside printable ASCII become '?'.
std::string printable(std::string text);

struct ReadResult {
    std::optional<Image> image;
    std::string error;  // what is wrong, when there is no image
};

// Never reads outside `file` nor accepts a SizeOfImage over `mapLimit`.
ReadResult readImage(std::vector<std::uint8_t> file, std::uint64_t mapLimit = kMapLimit);
ReadResult readImage(const std::uint8_t* file, std::size_t size,
                     std::uint64_t mapLimit = kMapLimit);

// What the first bytes of a file of `fileSize` bytes already rule out ("" when nothing):
// no DOS header, no MZ, or a PE signature that is absent or past the file's end. `head`
// holds the file's first `headSize` bytes; a signature beyond them is left to readImage.
std::string signatureError(const std::uint8_t* head, std::size_t headSize, std::uint64_t fileSize);

// The section whose mapped range (its virtual size or mapped raw bytes) holds `rva`, or null.
const Section* sectionAt(const Image& image, std::uint64_t rva);

struct Export {
    std::uint32_t rva = 0;
    std::optional<std::string> forwarder;  // "OTHER.Name": lives in another file, not followed
};

// The export named exactly `name`, as the loader's lookup by name finds it.
std::optional<Export> findExport(const Image& image, std::string_view name);

// The export with this ordinal (base included), as the loader's lookup by ordinal finds it.
std::optional<Export> exportByOrdinal(const Image& image, std::uint32_t ordinal);

// The fixed file version of the image's version resource, as four numbers, or nothing.
std::optional<std::array<std::uint16_t, 4>> fileVersion(const Image& image);

// The unwind table's entry that holds `rva`, as the system's lookup finds it: its begin
// and end RVA.
struct FunctionRange {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
};
std::optional<FunctionRange> functionRangeAt(const Image& image, std::uint32_t rva);

}  // namespace mirrel::pe

// A 64-bit Windows PE image read from a file's bytes and laid out as the system loader
// would: headers at RVA 0, each section's raw bytes at its virtual address, the rest zero.
// The layout is kept as runs of the file's bytes, so memory follows the file's size rather
// than the SizeOfImage it declares. Each directory has its reader in tools/pe/; they throw
// format::Damage inside, and what fails at this header's calls comes back as a Result.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "format/bytes.h"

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

// What a call of this layer read, or why it could not.
template <typename T>
struct Result {
    std::optional<T> value;
    std::string error;  // what is wrong, when there is no value
};

struct Image {
    std::vector<std::uint8_t> file;
    std::uint32_t sizeOfImage = 0;
    std::uint64_t imageBase = 0;
    std::uint32_t sizeOfHeaders = 0;
    std::uint16_t characteristics = 0;  // the file header's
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
    // The record at `rva` as the loaded image holds it: zero where the file has no bytes.
    template <format::Record T>
    T at(std::uint64_t rva) const {
        T record;
        copy(rva, sizeof(T), reinterpret_cast<std::uint8_t*>(&record));
        return record;
    }
    // The run of file bytes that holds `rva`, or null where the image holds zeros.
    const Run* runAt(std::uint64_t rva) const;
    // The file's bytes from `rva` on, as far as the image holds the file's bytes in the
    // file's order; empty where it holds zeros.
    format::View bytesFrom(std::uint64_t rva) const;
    bool isDll() const;
};

// File text shown to people and scripts: bytes outside printable ASCII become '?'.
std::string printable(std::string text);

using ReadResult = Result<Image>;

// Never reads outside `file` nor accepts a SizeOfImage over `mapLimit`.
ReadResult readImage(std::vector<std::uint8_t> file, std::uint64_t mapLimit = kMapLimit);
ReadResult readImage(const std::uint8_t* file, std::size_t size,
                     std::uint64_t mapLimit = kMapLimit);

// Where the PE header of a file of `fileSize` bytes begins, or what its first bytes already
// rule out: no DOS header, no MZ, or a PE signature that is absent or past the file's end.
// `head` holds the file's first `headSize` bytes; a signature beyond them is left to
// readImage.
Result<std::uint32_t> peSignature(const std::uint8_t* head, std::size_t headSize,
                                  std::uint64_t fileSize);

// The section whose mapped range (its virtual size or mapped raw bytes) holds `rva`, or null.
const Section* sectionAt(const Image& image, std::uint64_t rva);

struct Export {
    std::uint32_t rva = 0;
    std::optional<std::string> forwarder;  // "OTHER.Name": lives in another file, not followed
};

// The export named exactly `name`, as the loader's lookup by name finds it.
std::optional<Export> findExport(const Image& image, std::string_view name);

// An address table entry: a function's RVA, or where a forwarder's text "OTHER.Name" lies.
struct ExportSlot {
    std::uint32_t rva = 0;
    bool forwards = false;
};

// The text at an RVA, as a caller reads names (with its own bounds and memory).
using NameAt = std::function<std::string_view(std::uint64_t rva)>;

// The address table's entry `index`; an empty one exports nothing.
std::optional<ExportSlot> exportSlot(const Image& image, std::uint64_t index);
// The export with this ordinal (base included), as the loader's lookup by ordinal finds it.
std::optional<ExportSlot> exportByOrdinal(const Image& image, std::uint32_t ordinal);
// The loader's lookup by name: the name table's entry at the hint first, then a binary search
// of the table on the names' bytes. A table out of byte order can hide a name from the search,
// and then the loader does not find it: nor does this.
std::optional<ExportSlot> exportByName(const Image& image, std::string_view name,
                                       std::optional<std::uint16_t> hint, const NameAt& nameAt);
// The name table's entry `index`: its name's RVA.
std::uint32_t exportNameRva(const Image& image, std::uint64_t index);

// The index ranges [first, last) of a table's entries that touch file bytes, ascending and
// apart. Every other entry lies where the image holds only zeros, so a walk visits these
// and judges the zero entries once: its cost follows the file, not the count the table
// declares.
using EntryRanges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
EntryRanges backedEntries(const Image& image, std::uint64_t tableRva, std::uint64_t entrySize,
                          std::uint64_t count);
// The lowest index below `count` that no range covers, or `count`.
std::uint64_t firstZeroEntry(const EntryRanges& ranges, std::uint64_t count);

struct Import {
    std::string_view name;      // empty when imported by ordinal
    std::uint16_t ordinal = 0;  // the hint, for one imported by name
    bool byOrdinal = false;
};
struct ImportedLibrary {
    std::string_view name;
    std::vector<Import> functions;
};
// The import directory, as the loader walks it: descriptors until one without a name or
// without an address table, each library's lookup table until a zero entry. Past the file's
// bytes every descriptor and entry is zero, which ends the walk; so each walk is bounded by
// the file. Names are read through `nameAt`; the walk ends early, after a library, once
// `enough` says so.
Result<std::vector<ImportedLibrary>> readImports(const Image& image, const NameAt& nameAt,
                                                 const std::function<bool()>& enough);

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

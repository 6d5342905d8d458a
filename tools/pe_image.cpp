#include "tools/pe_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace mirrel::pe {

namespace {

// On-disk offsets, from the PE/COFF format.
constexpr std::size_t kDosHeaderSize = 0x40;
constexpr std::size_t kNewHeaderPointer = 0x3C;
constexpr std::size_t kFileHeaderSize = 20;
constexpr std::uint16_t kMachineAmd64 = 0x8664;
constexpr std::uint16_t kMagicPe32 = 0x10B;
constexpr std::uint16_t kMagicPe32Plus = 0x20B;
constexpr std::size_t kOptImageBase = 24;
constexpr std::size_t kOptSectionAlignment = 32;
constexpr std::size_t kOptSizeOfImage = 56;
constexpr std::size_t kOptSizeOfHeaders = 60;
constexpr std::size_t kOptDirectoryCount = 108;
constexpr std::size_t kOptDirectories = 112;
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::size_t kExportDirectory = 0;
constexpr std::size_t kImportDirectory = 1;
constexpr std::size_t kResourceDirectory = 2;
constexpr std::size_t kExceptionDirectory = 3;
constexpr std::size_t kDebugDirectory = 6;
constexpr std::size_t kExportDirectorySize = 40;
constexpr std::size_t kDebugEntrySize = 28;
constexpr std::uint32_t kDebugTypeCodeView = 2;
constexpr std::size_t kCodeViewHeaderSize = 24;  // "RSDS", GUID, age
// Longer names are not ours to compare and longer paths are cut, so no read is unbounded.
constexpr std::size_t kMaxTextLength = 1024;
// A CodeView record's path is kept whole up to the longest path Windows opens.
constexpr std::size_t kMaxPathLength = 32767;

// Assembles a little-endian number starting from its last byte, so it works on any host byte order
// and at any alignment: bytes 34 12 give 0x12, then 0x1200 | 0x34 = 0x1234. `bytes` may be at most
// 8, and the caller has checked that they exist.
std::uint64_t readLe(const std::uint8_t* at, std::size_t bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = bytes; i-- > 0;) value = (value << 8) | at[i];
    return value;
}

// Bytes [offset, offset + count) of a buffer of `size` bytes, if they all lie in it.
bool inside(std::uint64_t size, std::uint64_t offset, std::uint64_t count) {
    // Written as a subtraction because offset + count could wrap. With size 100, offset 90 and
    // count 20, only 10 bytes remain and the answer is false. An empty range that starts exactly
    // at the end counts as inside.
    return offset <= size && count <= size - offset;
}

std::string hex(std::uint64_t value) {
    // The longest result is "0x", 16 digits and the NUL, 19 bytes.
    char text[24];
    std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// Text at `offset` up to its NUL, the buffer's end or kMaxTextLength bytes.
std::string textAt(const std::uint8_t* data, std::size_t size, std::size_t offset,
                   std::size_t limit = kMaxTextLength) {
    std::string text;
    for (std::size_t at = offset; at < size && text.size() < limit && data[at] != 0; ++at) {
        text.push_back(static_cast<char>(data[at]));
    }
    return text;
}

// Little-endian reads at file offsets. It neither owns the bytes nor checks bounds, so each read
// must follow an inside() check that covers it, and the buffer must outlive the reader.
struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::uint16_t u16(std::size_t at) const {
        return static_cast<std::uint16_t>(readLe(data + at, 2));
    }
    std::uint32_t u32(std::size_t at) const {
        return static_cast<std::uint32_t>(readLe(data + at, 4));
    }
    std::uint64_t u64(std::size_t at) const { return readLe(data + at, 8); }
};

// Needs 16 readable bytes. The first three fields are stored as little-endian numbers and the last
// eight bytes in written order, so 78 56 34 12 at the front prints as 12345678. The text is 38
// characters plus the NUL.
std::string guidText(const std::uint8_t* at) {
    char text[40];
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(readLe(at, 4)), static_cast<unsigned>(readLe(at + 4, 2)),
                  static_cast<unsigned>(readLe(at + 6, 2)), at[8], at[9], at[10], at[11], at[12],
                  at[13], at[14], at[15]);
    return text;
}

// The field is exactly eight bytes and has no NUL when the name fills it, so the loop is bounded
// by both.
std::string sectionName(const std::uint8_t* at) {
    std::string name;
    for (std::size_t i = 0; i < 8 && at[i] != 0; ++i) name.push_back(static_cast<char>(at[i]));
    return printable(name);
}

// Image::copy fills whatever the file does not back with zeros, so this yields 0 there rather than
// failing. Callers that must tell a stored zero from a missing one have to check the range
// themselves.
std::uint32_t imageU32(const Image& image, std::uint64_t rva) {
    std::uint8_t bytes[4];
    image.copy(rva, sizeof(bytes), bytes);
    return static_cast<std::uint32_t>(readLe(bytes, sizeof(bytes)));
}
std::uint16_t imageU16(const Image& image, std::uint64_t rva) {
    std::uint8_t bytes[2];
    image.copy(rva, sizeof(bytes), bytes);
    return static_cast<std::uint16_t>(readLe(bytes, sizeof(bytes)));
}

// Ends at a NUL, at the end of the image or at kMaxTextLength. An address without file bytes reads
// as NUL, so text that runs off the end of a run stops there.
std::string imageTextAt(const Image& image, std::uint64_t rva) {
    std::string text;
    for (std::uint64_t at = rva; at < image.sizeOfImage && text.size() < kMaxTextLength; ++at) {
        const std::uint8_t byte = image.byteAt(at);
        if (byte == 0) break;
        text.push_back(static_cast<char>(byte));
    }
    return text;
}

// Whether the NUL-terminated text at `rva` is `name`: never reads more than one byte
// past the name's length, however long the text, so a table of huge names stays cheap.
bool nameIs(const Image& image, std::uint64_t rva, std::string_view name) {
    // The name and its NUL must both fit, hence `<=`: with exactly name.size() bytes left there is
    // no room for the NUL. The first test keeps the subtraction from wrapping.
    if (rva > image.sizeOfImage || image.sizeOfImage - rva <= name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (image.byteAt(rva + i) != static_cast<std::uint8_t>(name[i])) return false;
    }
    return image.byteAt(rva + name.size()) == 0;
}

// Rounds up to a multiple: 0x1234 with alignment 0x1000 becomes 0x2000. An alignment of 0, which a
// header may hold, leaves the value alone instead of dividing by zero.
std::uint64_t alignUp(std::uint64_t value, std::uint64_t alignment) {
    return alignment == 0 ? value : (value + alignment - 1) / alignment * alignment;
}

// One slot of the optional header's directory array. An rva of 0 means that the image has no such
// directory.
struct Directory {
    std::uint32_t rva = 0;
    std::uint32_t size = 0;
};

// The index ranges [first, last) of a table's entries that touch file bytes, ascending and
// apart. Every other entry lies where the image holds only zeros, so a walk visits these
// and judges the zero entries once: its cost follows the file, not the count the table
// declares.
std::vector<std::pair<std::uint64_t, std::uint64_t>> backedEntries(const Image& image,
                                                                   std::uint64_t tableRva,
                                                                   std::uint64_t entrySize,
                                                                   std::uint64_t count) {
    // Relies on image.runs being sorted by address. For a table at 0x1000 with 4-byte entries and
    // a run covering 0x1006 to 0x1010, first is 6 / 4 = 1 and last is (16 + 3) / 4 = 4, so entries
    // 1, 2 and 3 are returned.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    const std::uint64_t tableEnd = tableRva + entrySize * count;
    for (const Image::Run& run : image.runs) {
        const std::uint64_t runEnd = std::uint64_t{run.rva} + run.size;
        if (runEnd <= tableRva || run.rva >= tableEnd) continue;
        // The start rounds down and the end rounds up, so an entry with even one byte in the file
        // counts as backed and is judged by its real value.
        const std::uint64_t first = run.rva > tableRva ? (run.rva - tableRva) / entrySize : 0;
        const std::uint64_t last = std::min(count, (runEnd - tableRva + entrySize - 1) / entrySize);
        // Two runs can meet within one entry or at its edge. Merging them keeps an entry from
        // being visited twice and keeps the ranges ascending, which firstZeroEntry needs to find
        // gaps.
        if (!ranges.empty() && first <= ranges.back().second) {
            ranges.back().second = std::max(ranges.back().second, last);
        } else {
            ranges.emplace_back(first, last);
        }
    }
    return ranges;
}

// The lowest index below `count` that no range covers, or `count`.
std::uint64_t firstZeroEntry(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges,
                             std::uint64_t count) {
    // Walks the ranges looking for the first gap: [0, 3) and [5, 8) give 3, while a single [0, 10)
    // with count 10 gives 10, meaning none. A backed entry whose stored value happens to be zero
    // is not reported here.
    std::uint64_t next = 0;
    for (const auto& [first, last] : ranges) {
        if (first > next) return next;
        next = std::max(next, last);
    }
    return std::min(next, count);
}

std::string readExports(Image& image, Directory directory) {
    const std::uint64_t imageSize = image.sizeOfImage;
    if (!inside(imageSize, directory.rva, kExportDirectorySize)) {
        return "export directory RVA " + hex(directory.rva) + " lies outside the image";
    }
    ExportTable table;
    table.directoryRva = directory.rva;
    table.directorySize = directory.size;
    table.ordinalBase = imageU32(image, directory.rva + 16);
    table.functionCount = imageU32(image, directory.rva + 20);
    table.nameCount = imageU32(image, directory.rva + 24);
    table.functionsRva = imageU32(image, directory.rva + 28);
    table.namesRva = imageU32(image, directory.rva + 32);
    table.ordinalsRva = imageU32(image, directory.rva + 36);
    // The product is taken in 64 bits. In 32 bits a count of 0x40000001 would wrap to a 4-byte
    // table and pass the check.
    if (!inside(imageSize, table.functionsRva, std::uint64_t{4} * table.functionCount)) {
        return "export address table (" + hex(table.functionsRva) + ", " +
               std::to_string(table.functionCount) + " entries) lies outside the image";
    }
    if (!inside(imageSize, table.namesRva, std::uint64_t{4} * table.nameCount)) {
        return "export name table (" + hex(table.namesRva) + ", " +
               std::to_string(table.nameCount) + " entries) lies outside the image";
    }
    if (!inside(imageSize, table.ordinalsRva, std::uint64_t{2} * table.nameCount)) {
        return "export ordinal table (" + hex(table.ordinalsRva) + ", " +
               std::to_string(table.nameCount) + " entries) lies outside the image";
    }
    // Zero entries name RVA 0 (the headers, inside the image), ordinal index 0 and
    // function RVA 0: only the ordinal can be wrong, when there are no functions.
    for (const auto& [first, last] : backedEntries(image, table.namesRva, 4, table.nameCount)) {
        for (std::uint64_t i = first; i < last; ++i) {
            const std::uint32_t nameRva = imageU32(image, table.namesRva + 4 * i);
            if (nameRva >= imageSize) {
                return "export name " + std::to_string(i) + " has RVA " + hex(nameRva) +
                       ", outside the image";
            }
        }
    }
    auto badOrdinal = [&table](std::uint64_t i, std::uint16_t ordinal) {
        return "export name " + std::to_string(i) + " has ordinal index " +
               std::to_string(ordinal) + ", past the " + std::to_string(table.functionCount) +
               " functions";
    };
    // Kept in a variable because the check for a table without functions below needs the same
    // ranges to find an unbacked entry.
    const auto ordinals = backedEntries(image, table.ordinalsRva, 2, table.nameCount);
    for (const auto& [first, last] : ordinals) {
        for (std::uint64_t i = first; i < last; ++i) {
            const std::uint16_t ordinal = imageU16(image, table.ordinalsRva + 2 * i);
            if (ordinal >= table.functionCount) return badOrdinal(i, ordinal);
        }
    }
    // With no functions even ordinal index 0 is out of range. Backed entries have already failed
    // in the loop above, so what remains is a name whose ordinal lies in zero fill, and the first
    // such entry is reported.
    if (table.functionCount == 0) {
        if (const std::uint64_t zero = firstZeroEntry(ordinals, table.nameCount);
            zero < table.nameCount) {
            return badOrdinal(zero, 0);
        }
    }
    for (const auto& [first, last] :
         backedEntries(image, table.functionsRva, 4, table.functionCount)) {
        for (std::uint64_t i = first; i < last; ++i) {
            const std::uint32_t rva = imageU32(image, table.functionsRva + 4 * i);
            if (rva >= imageSize) {
                return "export function " + std::to_string(i) + " has RVA " + hex(rva) +
                       ", outside the image";
            }
        }
    }
    // Stored only after every table has passed, so a set image.exports means that its tables, name
    // RVAs and ordinal indexes are within bounds.
    image.exports = table;
    return {};
}

std::string readDebug(Image& image, Directory directory, Reader file) {
    if (!inside(image.sizeOfImage, directory.rva, directory.size)) {
        return "debug directory (" + hex(directory.rva) + ", " + hex(directory.size) +
               " bytes) lies outside the image";
    }
    for (std::size_t i = 0; i < directory.size / kDebugEntrySize; ++i) {
        const std::size_t entry = directory.rva + i * kDebugEntrySize;
        if (imageU32(image, entry + 12) != kDebugTypeCodeView) continue;
        const std::uint32_t size = imageU32(image, entry + 16);
        const std::uint32_t rva = imageU32(image, entry + 20);
        const std::uint32_t pointer = imageU32(image, entry + 24);
        // Mapped data is where the loaded image has it; unmapped data is only in the file.
        const std::uint64_t at = rva == 0 ? pointer : rva;
        if (!inside(rva == 0 ? file.size : image.sizeOfImage, at, size)) {
            return "debug entry " + std::to_string(i) + "'s CodeView data (" + hex(at) + ", " +
                   hex(size) + " bytes) lies outside the " + (rva == 0 ? "file" : "image");
        }
        if (size < kCodeViewHeaderSize) continue;
        // Only the header and the path, up to the longest Windows opens.
        std::vector<std::uint8_t> data(
            std::min<std::size_t>(size, kCodeViewHeaderSize + kMaxPathLength + 1));
        if (rva == 0) {
            std::memcpy(data.data(), file.data + at, data.size());
        } else {
            image.copy(at, data.size(), data.data());
        }
        if (std::memcmp(data.data(), "RSDS", 4) != 0) continue;
        CodeView record;
        record.guid = guidText(data.data() + 4);
        record.age = static_cast<std::uint32_t>(readLe(data.data() + 20, 4));
        record.recordedPdbPath =
            textAt(data.data(), data.size(), kCodeViewHeaderSize, kMaxPathLength);
        record.pdbPath = printable(record.recordedPdbPath);
        image.codeView = record;
        return {};
    }
    return {};
}

}  // namespace

// File text shown to people and scripts: bytes outside printable ASCII become '?'.
std::string printable(std::string text) {
    // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
    // unsigned they fail the second. Either way they are replaced, and the length of the text
    // stays the same.
    for (char& c : text) {
        if (c < 0x20 || c > 0x7E) c = '?';
    }
    return text;
}

void Image::copy(std::uint64_t rva, std::size_t count, std::uint8_t* out) const {
    // An empty buffer's data() may be null, which memset must not be given.
    if (count == 0) return;
    std::memset(out, 0, count);
    const std::uint64_t end = rva + count;
    auto run = std::upper_bound(runs.begin(), runs.end(), rva,
                                [](std::uint64_t at, const Run& r) { return at < r.rva; });
    if (run != runs.begin()) --run;
    for (; run != runs.end() && run->rva < end; ++run) {
        const std::uint64_t from = std::max<std::uint64_t>(rva, run->rva);
        const std::uint64_t to = std::min<std::uint64_t>(end, std::uint64_t{run->rva} + run->size);
        if (from >= to) continue;
        std::memcpy(out + (from - rva), file.data() + run->fileOffset + (from - run->rva),
                    static_cast<std::size_t>(to - from));
    }
}

std::uint8_t Image::byteAt(std::uint64_t rva) const {
    std::uint8_t byte = 0;
    copy(rva, 1, &byte);
    return byte;
}

// `head` may be just the beginning of a file of `fileSize` bytes. If the PE signature lies beyond
// the head it is not compared, and the empty result then says only that nothing wrong was found so
// far. readImage passes the whole file, so there the signature is always checked.
std::string signatureError(const std::uint8_t* head, std::size_t headSize, std::uint64_t fileSize) {
    if (fileSize < kDosHeaderSize || headSize < kDosHeaderSize) {
        return "file too short for a DOS header (" + std::to_string(fileSize) + " bytes)";
    }
    if (head[0] != 'M' || head[1] != 'Z') return "no MZ signature: not an executable";
    const auto peOffset = static_cast<std::uint32_t>(readLe(head + kNewHeaderPointer, 4));
    // Covers the four signature bytes and the 20-byte file header together, so readImage can read
    // the file header without a check of its own.
    if (!inside(fileSize, peOffset, 4 + kFileHeaderSize)) {
        return "PE header offset " + hex(peOffset) + " lies past the end of the file";
    }
    if (inside(headSize, peOffset, 4) && std::memcmp(head + peOffset, "PE\0\0", 4) != 0) {
        return "no PE signature";
    }
    return {};
}

// Copies the bytes, so the caller's buffer need not outlive the call. Callers that already hold a
// vector can move it into the other overload and avoid the copy.
ReadResult readImage(const std::uint8_t* data, std::size_t size, std::uint64_t mapLimit) {
    return readImage(std::vector<std::uint8_t>(data, data + size), mapLimit);
}

// Each step checks the range that the next one reads, since Reader does not, so the order matters:
// signatures, optional header, section table, sections, runs, then directories. The first failure
// returns its reason and no image; only debug damage is kept beside a usable image.
ReadResult readImage(std::vector<std::uint8_t> bytes, std::uint64_t mapLimit) {
    const std::uint8_t* data = bytes.data();
    const std::size_t size = bytes.size();
    const Reader file{data, size};
    auto failure = [](std::string why) { return ReadResult{std::nullopt, std::move(why)}; };
    if (std::string error = signatureError(data, size, size); !error.empty()) {
        return failure(error);
    }
    const std::uint32_t peOffset = file.u32(kNewHeaderPointer);
    const std::size_t fileHeader = peOffset + 4;
    const std::uint16_t machine = file.u16(fileHeader);
    const std::uint16_t sectionCount = file.u16(fileHeader + 2);
    const std::uint16_t optionalSize = file.u16(fileHeader + 16);
    const std::size_t optional = fileHeader + kFileHeaderSize;
    // Only the magic is needed at first, so that a 32-bit image, whose optional header is laid out
    // differently, is named as such before the PE32+ size rules are applied.
    if (!inside(size, optional, 2)) return failure("file truncated in the optional header");
    const std::uint16_t magic = file.u16(optional);
    if (magic == kMagicPe32) return failure("a 32-bit (PE32) image; the game is 64-bit");
    if (magic != kMagicPe32Plus)
        return failure("optional header magic " + hex(magic) + " is not PE32+");
    if (machine != kMachineAmd64) return failure("machine " + hex(machine) + " is not x86-64");
    // Ensures that every fixed field up to the directory count is present, and that optionalSize -
    // kOptDirectories cannot go negative below.
    if (optionalSize < kOptDirectories) {
        return failure("optional header too small (" + std::to_string(optionalSize) + " bytes)");
    }
    if (!inside(size, optional, optionalSize)) {
        return failure("file truncated in the optional header");
    }
    // The section table follows the optional header at its declared size, which varies with the
    // number of directories.
    const std::size_t sectionTable = optional + optionalSize;
    if (!inside(size, sectionTable, std::uint64_t{kSectionHeaderSize} * sectionCount)) {
        return failure("section table (" + std::to_string(sectionCount) +
                       " sections) runs past the end of the file");
    }

    Image image;
    const std::uint32_t sectionAlignment = file.u32(optional + kOptSectionAlignment);
    image.imageBase = file.u64(optional + kOptImageBase);
    const std::uint32_t sizeOfImage = file.u32(optional + kOptSizeOfImage);
    image.sizeOfImage = sizeOfImage;
    image.sizeOfHeaders = file.u32(optional + kOptSizeOfHeaders);
    if (sizeOfImage == 0) return failure("SizeOfImage is 0");
    if (sizeOfImage > mapLimit) {
        return failure("SizeOfImage " + hex(sizeOfImage) + " exceeds the " + hex(mapLimit) +
                       " bytes this tool maps");
    }
    // The headers become the first run, which maps file offset 0 to RVA 0, so they must fit in
    // both the file and the image.
    if (image.sizeOfHeaders > size || image.sizeOfHeaders > sizeOfImage) {
        return failure("SizeOfHeaders " + hex(image.sizeOfHeaders) +
                       " exceeds the file or the image");
    }

    for (std::size_t i = 0; i < sectionCount; ++i) {
        const std::size_t header = sectionTable + i * kSectionHeaderSize;
        Section section;
        section.name = sectionName(data + header);
        // Names longer than eight bytes are "/offset" into the COFF string table.
        if (section.name.size() > 1 && section.name[0] == '/' &&
            section.name.find_first_not_of("0123456789", 1) == std::string::npos) {
            // The string table comes right after the COFF symbols, 18 bytes each: symbols at
            // 0x1000 and 10 of them put it at 0x10B4, and "/4" then names the text at 0x10B8. At
            // most seven digits fit after the slash, so stoull cannot overflow. An offset past the
            // file leaves the "/4" form as the name.
            const std::uint64_t strings = std::uint64_t{file.u32(fileHeader + 8)} +
                                          std::uint64_t{18} * file.u32(fileHeader + 12);
            const std::uint64_t at = strings + std::stoull(section.name.substr(1));
            if (at < size) section.name = printable(textAt(data, size, at, 64));
        }
        section.virtualSize = file.u32(header + 8);
        section.virtualAddress = file.u32(header + 12);
        section.rawSize = file.u32(header + 16);
        section.rawOffset = file.u32(header + 20);
        // A virtual size of 0 stands for the raw size. It is replaced before the checks below, so
        // they and sectionAt work with the real extent.
        if (section.virtualSize == 0) section.virtualSize = section.rawSize;
        const std::string which = "section " + std::to_string(i) + " '" + section.name + "'";
        if (!inside(sizeOfImage, section.virtualAddress, section.virtualSize)) {
            return failure(which + " (" + hex(section.virtualAddress) + ", " +
                           hex(section.virtualSize) + " bytes) extends past SizeOfImage " +
                           hex(sizeOfImage));
        }
        // Only the part within the virtual size must be in the file. Raw padding beyond it may be
        // cut off, and mappedRawSize accounts for that later.
        const std::uint32_t copied = std::min(section.rawSize, section.virtualSize);
        if (copied != 0 && !inside(size, section.rawOffset, copied)) {
            return failure(which + "'s raw data (" + hex(section.rawOffset) + ", " + hex(copied) +
                           " bytes) lies outside the file (" + hex(size) + " bytes)");
        }
        image.sections.push_back(section);
    }
    // Pointers into image.sections, taken once the vector has stopped growing, since a push_back
    // could move its elements. Sorting the pointers leaves the sections themselves in file order.
    // Empty sections are left out: they cover nothing and get no run.
    std::vector<Section*> byAddress;
    for (Section& section : image.sections) {
        if (section.virtualSize != 0) byAddress.push_back(&section);
    }
    std::sort(byAddress.begin(), byAddress.end(), [](const Section* a, const Section* b) {
        return a->virtualAddress < b->virtualAddress;
    });
    // After sorting, comparing neighbours is enough to find an overlap. A section that starts
    // exactly where the previous one ends is accepted.
    for (std::size_t i = 1; i < byAddress.size(); ++i) {
        const Section& before = *byAddress[i - 1];
        if (std::uint64_t{before.virtualAddress} + before.virtualSize >
            byAddress[i]->virtualAddress) {
            return failure("sections '" + before.name + "' and '" + byAddress[i]->name +
                           "' overlap");
        }
    }
    if (!byAddress.empty() && byAddress.front()->virtualAddress < image.sizeOfHeaders) {
        return failure("section '" + byAddress.front()->name + "' overlaps the headers");
    }

    // The loader maps a section's raw bytes up to its raw size, within the virtual size
    // rounded up to the section alignment; past the file's end or into the next section
    // there is nothing of it to map.
    if (image.sizeOfHeaders != 0) image.runs.push_back({0, 0, image.sizeOfHeaders});
    // Goes by address, not file order, because Image::copy and backedEntries need the runs
    // ascending.
    for (std::size_t i = 0; i < byAddress.size(); ++i) {
        Section& section = *byAddress[i];
        if (section.rawSize == 0) continue;
        const std::uint64_t next =
            i + 1 < byAddress.size() ? byAddress[i + 1]->virtualAddress : sizeOfImage;
        // At least the virtual size, as the checks above ensure.
        const std::uint64_t end = std::min(
            {std::uint64_t{section.virtualAddress} + alignUp(section.virtualSize, sectionAlignment),
             std::uint64_t{sizeOfImage}, next});
        // With virtual size 0x1234, raw size 0x1400 and alignment 0x1000, the room is 0x2000 and
        // all 0x1400 bytes are mapped, including those past the virtual size. If the file holds
        // just 0x1300 bytes from the raw offset, the result is 0x1300.
        section.mappedRawSize = static_cast<std::uint32_t>(
            std::min<std::uint64_t>({section.rawSize, end - section.virtualAddress,
                                     size > section.rawOffset ? size - section.rawOffset : 0}));
        image.runs.push_back({section.virtualAddress, section.rawOffset, section.mappedRawSize});
    }
    // Must come before the directories are read, because Image::copy takes its bytes from
    // image.file. Moving a vector hands over its buffer, so `file` still points at the same bytes
    // for the reads below; `bytes` itself must not be used again.
    image.file = std::move(bytes);

    // Takes the smaller of the declared count and what the optional header has room for: a
    // 240-byte header has space for (240 - 112) / 8 = 16 slots, whatever the count says.
    const std::uint32_t directoryCount =
        std::min<std::uint32_t>(file.u32(optional + kOptDirectoryCount),
                                static_cast<std::uint32_t>((optionalSize - kOptDirectories) / 8));
    auto directory = [&](std::size_t index) {
        if (index >= directoryCount) return Directory{};
        const std::size_t at = optional + kOptDirectories + index * 8;
        return Directory{file.u32(at), file.u32(at + 4)};
    };
    // These are stored as found. readImports, fileVersion and functionRangeAt check the ranges
    // when they are called, so a bad one does not make readImage fail.
    image.importRva = directory(kImportDirectory).rva;
    image.resourceRva = directory(kResourceDirectory).rva;
    image.resourceSize = directory(kResourceDirectory).size;
    image.exceptionRva = directory(kExceptionDirectory).rva;
    image.exceptionSize = directory(kExceptionDirectory).size;
    if (const Directory exports = directory(kExportDirectory); exports.rva != 0) {
        if (std::string error = readExports(image, exports); !error.empty()) return failure(error);
    }
    // The program database is only reported, so a damaged record spoils nothing else.
    if (const Directory debug = directory(kDebugDirectory); debug.rva != 0) {
        image.debugDamage = readDebug(image, debug, file);
    }
    return ReadResult{std::move(image), {}};
}

// Uses the larger of the two sizes, so raw bytes mapped past the virtual size still belong to
// their section. Addresses in the headers or in gaps give null. The pointer refers to an element
// of image.sections and lasts no longer than that.
const Section* sectionAt(const Image& image, std::uint64_t rva) {
    for (const Section& section : image.sections) {
        if (rva >= section.virtualAddress &&
            rva - section.virtualAddress < std::max(section.virtualSize, section.mappedRawSize)) {
            return &section;
        }
    }
    return nullptr;
}

namespace {

// Needs image.exports to be set and functionIndex to be below functionCount; neither is checked
// here. For a forwarded export, rva is the address of the forwarder text, not of code, so callers
// must look at forwarder first.
Export exportAt(const Image& image, std::uint64_t functionIndex) {
    const ExportTable& table = *image.exports;
    Export found;
    found.rva = imageU32(image, table.functionsRva + 4 * functionIndex);
    // An address inside the export directory names another file's export instead.
    if (found.rva >= table.directoryRva && found.rva - table.directoryRva < table.directorySize) {
        found.forwarder = printable(imageTextAt(image, found.rva));
    }
    return found;
}

}  // namespace

// Returns the match with the lowest index. It compares entries in table order, so it does not
// depend on the names being sorted. Names of kMaxTextLength bytes or more are never found.
std::optional<Export> findExport(const Image& image, std::string_view name) {
    if (!image.exports || name.size() >= kMaxTextLength) return std::nullopt;
    const ExportTable& table = *image.exports;
    const auto names = backedEntries(image, table.namesRva, 4, table.nameCount);
    // Zero entries all name the text at RVA 0; the first of them stands for the rest.
    std::uint64_t match = table.nameCount;
    if (nameIs(image, 0, name)) match = firstZeroEntry(names, table.nameCount);
    for (const auto& [first, last] : names) {
        // The bound by `match` keeps the lowest index: an unbacked entry found above loses to an
        // earlier backed one, and after a hit the remaining ranges, which all start later, run no
        // iterations.
        for (std::uint64_t i = first; i < std::min(last, match); ++i) {
            if (nameIs(image, imageU32(image, table.namesRva + 4 * i), name)) {
                match = i;
                break;
            }
        }
    }
    if (match >= table.nameCount) return std::nullopt;
    // readExports has checked this ordinal index against functionCount, as exportAt requires.
    return exportAt(image, imageU16(image, table.ordinalsRva + 2 * match));
}

std::optional<Export> exportByOrdinal(const Image& image, std::uint32_t ordinal) {
    if (!image.exports) return std::nullopt;
    const ExportTable& table = *image.exports;
    // Comparing with the base first keeps the subtraction from wrapping for ordinals below it.
    if (ordinal < table.ordinalBase || ordinal - table.ordinalBase >= table.functionCount) {
        return std::nullopt;
    }
    const Export found = exportAt(image, ordinal - table.ordinalBase);
    // An empty slot of the address table exports nothing.
    if (found.rva == 0) return std::nullopt;
    return found;
}

namespace {

constexpr std::uint32_t kResourceVersion = 16;
constexpr std::uint32_t kSubdirectoryFlag = 0x80000000u;
constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BDu;
// The VS_VERSIONINFO header before its fixed part: three words and "VS_VERSION_INFO" in
// UTF-16 with its NUL, padded to four bytes.
constexpr std::size_t kFixedFileInfoOffset = 40;

// The first entry of a resource directory whose id is `id` (any id when 0): its offset word.
std::optional<std::uint32_t> resourceEntry(const Image& image, std::uint64_t directory,
                                           std::uint32_t id) {
    // `directory` is never below resourceRva, because fileVersion forms it by adding an offset to
    // that base, so the difference is its offset in the resource section.
    if (!inside(image.resourceSize, directory - image.resourceRva, 16)) return std::nullopt;
    const std::uint32_t named = imageU16(image, directory + 12);
    const std::uint32_t ids = imageU16(image, directory + 14);
    for (std::uint32_t i = 0; i < ids; ++i) {
        // Named entries come before the numbered ones and are stepped over: with two of them, the
        // first id entry is at 16 + 8 * 2 = 32 bytes into the directory.
        const std::uint64_t entry = directory + 16 + 8 * (std::uint64_t{named} + i);
        // Checked per entry, so an inflated count ends the search at the edge of the resources.
        if (!inside(image.resourceSize, entry - image.resourceRva, 8)) return std::nullopt;
        if (id == 0 || imageU32(image, entry) == id) return imageU32(image, entry + 4);
    }
    return std::nullopt;
}

}  // namespace

// Gives the four parts of the file version, most significant first, or nothing if the resource is
// absent or malformed at any step. The cause is not reported.
std::optional<std::array<std::uint16_t, 4>> fileVersion(const Image& image) {
    if (image.resourceRva == 0 ||
        !inside(image.sizeOfImage, image.resourceRva, image.resourceSize)) {
        return std::nullopt;
    }
    // Type, then name, then language: three levels, the last pointing at the data.
    std::uint64_t directory = image.resourceRva;
    std::uint32_t wanted = kResourceVersion;
    // Only the first level looks for a particular id. Setting `wanted` to 0 afterwards takes the
    // first numbered name and the first numbered language.
    for (int level = 0; level < 3; ++level, wanted = 0) {
        const std::optional<std::uint32_t> offset = resourceEntry(image, directory, wanted);
        if (!offset) return std::nullopt;
        const bool subdirectory = (*offset & kSubdirectoryFlag) != 0;
        // The first two levels must lead to a subdirectory and the third to a data entry. Without
        // this test a data entry could be read as a directory, or the reverse.
        if (subdirectory != (level < 2)) return std::nullopt;
        // Offsets inside the tree count from the start of the resources, whereas the data entry
        // read below holds an RVA in the whole image.
        directory = image.resourceRva + (*offset & ~kSubdirectoryFlag);
    }
    if (!inside(image.resourceSize, directory - image.resourceRva, 16)) return std::nullopt;
    const std::uint32_t data = imageU32(image, directory);
    const std::uint32_t size = imageU32(image, directory + 4);
    // The 16 bytes past the header cover the signature at 0 and the two version words at 8 and 12,
    // the only fixed fields read here.
    if (size < kFixedFileInfoOffset + 16 || !inside(image.sizeOfImage, data, size)) {
        return std::nullopt;
    }
    const std::uint64_t fixed = std::uint64_t{data} + kFixedFileInfoOffset;
    if (imageU32(image, fixed) != kFixedFileInfoSignature) return std::nullopt;
    // Each word packs two parts, the upper half first: 0x00010002 and 0x00030004 give 1, 2, 3, 4.
    const std::uint32_t high = imageU32(image, fixed + 8);
    const std::uint32_t low = imageU32(image, fixed + 12);
    return std::array<std::uint16_t, 4>{
        static_cast<std::uint16_t>(high >> 16), static_cast<std::uint16_t>(high),
        static_cast<std::uint16_t>(low >> 16), static_cast<std::uint16_t>(low)};
}

// Finds the exception table entry whose [begin, end) contains rva. An address between entries, or
// code without an entry, gives nothing, as does a table that does not fit in the image.
std::optional<FunctionRange> functionRangeAt(const Image& image, std::uint32_t rva) {
    constexpr std::uint32_t kEntrySize = 12;
    if (image.exceptionRva == 0 ||
        !inside(image.sizeOfImage, image.exceptionRva, image.exceptionSize)) {
        return std::nullopt;
    }
    // Sorted by begin address, searched by halves as the system does.
    std::uint64_t low = 0, high = image.exceptionSize / kEntrySize;
    // The candidates are the entries in [low, high). With five entries the first probe is 2; an
    // rva at or past that entry's end moves low to 3, and one before its begin moves high to 2.
    // The interval shrinks each time, so the loop ends even on an unsorted table, though it may
    // then miss a match.
    while (low < high) {
        const std::uint64_t middle = low + (high - low) / 2;
        const std::uint64_t entry = image.exceptionRva + kEntrySize * middle;
        const FunctionRange range{imageU32(image, entry), imageU32(image, entry + 4)};
        if (rva < range.begin) {
            high = middle;
        } else if (rva >= range.end) {
            low = middle + 1;
        } else {
            return range;
        }
    }
    return std::nullopt;
}

}  // namespace mirrel::pe

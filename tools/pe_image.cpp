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
constexpr std::size_t kDebugDirectory = 6;
constexpr std::size_t kExportDirectorySize = 40;
constexpr std::size_t kDebugEntrySize = 28;
constexpr std::uint32_t kDebugTypeCodeView = 2;
constexpr std::size_t kCodeViewHeaderSize = 24;  // "RSDS", GUID, age
// Longer names are not ours to compare and longer paths are cut, so no read is unbounded.
constexpr std::size_t kMaxTextLength = 1024;

std::uint64_t readLe(const std::uint8_t* at, std::size_t bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = bytes; i-- > 0;) value = (value << 8) | at[i];
    return value;
}

// Bytes [offset, offset + count) of a buffer of `size` bytes, if they all lie in it.
bool inside(std::uint64_t size, std::uint64_t offset, std::uint64_t count) {
    return offset <= size && count <= size - offset;
}

std::string hex(std::uint64_t value) {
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

// File text shown to people and scripts: bytes outside printable ASCII become '?'.
std::string printable(std::string text) {
    for (char& c : text) {
        if (c < 0x20 || c > 0x7E) c = '?';
    }
    return text;
}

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

std::string guidText(const std::uint8_t* at) {
    char text[40];
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(readLe(at, 4)), static_cast<unsigned>(readLe(at + 4, 2)),
                  static_cast<unsigned>(readLe(at + 6, 2)), at[8], at[9], at[10], at[11], at[12],
                  at[13], at[14], at[15]);
    return text;
}

std::string sectionName(const std::uint8_t* at) {
    std::string name;
    for (std::size_t i = 0; i < 8 && at[i] != 0; ++i) name.push_back(static_cast<char>(at[i]));
    return printable(name);
}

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
    if (rva > image.sizeOfImage || image.sizeOfImage - rva <= name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (image.byteAt(rva + i) != static_cast<std::uint8_t>(name[i])) return false;
    }
    return image.byteAt(rva + name.size()) == 0;
}

std::uint64_t alignUp(std::uint64_t value, std::uint64_t alignment) {
    return alignment == 0 ? value : (value + alignment - 1) / alignment * alignment;
}

struct Directory {
    std::uint32_t rva = 0;
    std::uint32_t size = 0;
};

std::string readExports(Image& image, Directory directory) {
    const std::uint64_t imageSize = image.sizeOfImage;
    if (!inside(imageSize, directory.rva, kExportDirectorySize)) {
        return "export directory RVA " + hex(directory.rva) + " lies outside the image";
    }
    ExportTable table;
    table.directoryRva = directory.rva;
    table.directorySize = directory.size;
    table.functionCount = imageU32(image, directory.rva + 20);
    table.nameCount = imageU32(image, directory.rva + 24);
    table.functionsRva = imageU32(image, directory.rva + 28);
    table.namesRva = imageU32(image, directory.rva + 32);
    table.ordinalsRva = imageU32(image, directory.rva + 36);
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
    for (std::uint32_t i = 0; i < table.nameCount; ++i) {
        const std::uint32_t nameRva = imageU32(image, table.namesRva + std::size_t{4} * i);
        if (nameRva >= imageSize) {
            return "export name " + std::to_string(i) + " has RVA " + hex(nameRva) +
                   ", outside the image";
        }
        const std::uint16_t ordinal = imageU16(image, table.ordinalsRva + std::size_t{2} * i);
        if (ordinal >= table.functionCount) {
            return "export name " + std::to_string(i) + " has ordinal index " +
                   std::to_string(ordinal) + ", past the " + std::to_string(table.functionCount) +
                   " functions";
        }
    }
    for (std::uint32_t i = 0; i < table.functionCount; ++i) {
        const std::uint32_t rva = imageU32(image, table.functionsRva + std::size_t{4} * i);
        if (rva >= imageSize) {
            return "export function " + std::to_string(i) + " has RVA " + hex(rva) +
                   ", outside the image";
        }
    }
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
        // Only the header and as much of the path as is ever shown.
        std::vector<std::uint8_t> data(
            std::min<std::size_t>(size, kCodeViewHeaderSize + kMaxTextLength + 1));
        if (rva == 0) {
            std::memcpy(data.data(), file.data + at, data.size());
        } else {
            image.copy(at, data.size(), data.data());
        }
        if (std::memcmp(data.data(), "RSDS", 4) != 0) continue;
        CodeView record;
        record.guid = guidText(data.data() + 4);
        record.age = static_cast<std::uint32_t>(readLe(data.data() + 20, 4));
        record.pdbPath = printable(textAt(data.data(), data.size(), kCodeViewHeaderSize));
        image.codeView = record;
        return {};
    }
    return {};
}

}  // namespace

void Image::copy(std::uint64_t rva, std::size_t count, std::uint8_t* out) const {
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

std::string signatureError(const std::uint8_t* head, std::size_t headSize, std::uint64_t fileSize) {
    if (fileSize < kDosHeaderSize || headSize < kDosHeaderSize) {
        return "file too short for a DOS header (" + std::to_string(fileSize) + " bytes)";
    }
    if (head[0] != 'M' || head[1] != 'Z') return "no MZ signature: not an executable";
    const auto peOffset = static_cast<std::uint32_t>(readLe(head + kNewHeaderPointer, 4));
    if (!inside(fileSize, peOffset, 4 + kFileHeaderSize)) {
        return "PE header offset " + hex(peOffset) + " lies past the end of the file";
    }
    if (inside(headSize, peOffset, 4) && std::memcmp(head + peOffset, "PE\0\0", 4) != 0) {
        return "no PE signature";
    }
    return {};
}

ReadResult readImage(const std::uint8_t* data, std::size_t size, std::uint64_t mapLimit) {
    return readImage(std::vector<std::uint8_t>(data, data + size), mapLimit);
}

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
    if (!inside(size, optional, 2)) return failure("file truncated in the optional header");
    const std::uint16_t magic = file.u16(optional);
    if (magic == kMagicPe32) return failure("a 32-bit (PE32) image; the game is 64-bit");
    if (magic != kMagicPe32Plus)
        return failure("optional header magic " + hex(magic) + " is not PE32+");
    if (machine != kMachineAmd64) return failure("machine " + hex(machine) + " is not x86-64");
    if (optionalSize < kOptDirectories) {
        return failure("optional header too small (" + std::to_string(optionalSize) + " bytes)");
    }
    if (!inside(size, optional, optionalSize)) {
        return failure("file truncated in the optional header");
    }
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
            const std::uint64_t strings = std::uint64_t{file.u32(fileHeader + 8)} +
                                          std::uint64_t{18} * file.u32(fileHeader + 12);
            const std::uint64_t at = strings + std::stoull(section.name.substr(1));
            if (at < size) section.name = printable(textAt(data, size, at, 64));
        }
        section.virtualSize = file.u32(header + 8);
        section.virtualAddress = file.u32(header + 12);
        section.rawSize = file.u32(header + 16);
        section.rawOffset = file.u32(header + 20);
        if (section.virtualSize == 0) section.virtualSize = section.rawSize;
        const std::string which = "section " + std::to_string(i) + " '" + section.name + "'";
        if (!inside(sizeOfImage, section.virtualAddress, section.virtualSize)) {
            return failure(which + " (" + hex(section.virtualAddress) + ", " +
                           hex(section.virtualSize) + " bytes) extends past SizeOfImage " +
                           hex(sizeOfImage));
        }
        const std::uint32_t copied = std::min(section.rawSize, section.virtualSize);
        if (copied != 0 && !inside(size, section.rawOffset, copied)) {
            return failure(which + "'s raw data (" + hex(section.rawOffset) + ", " + hex(copied) +
                           " bytes) lies outside the file (" + hex(size) + " bytes)");
        }
        image.sections.push_back(section);
    }
    std::vector<Section*> byAddress;
    for (Section& section : image.sections) {
        if (section.virtualSize != 0) byAddress.push_back(&section);
    }
    std::sort(byAddress.begin(), byAddress.end(), [](const Section* a, const Section* b) {
        return a->virtualAddress < b->virtualAddress;
    });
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
    for (std::size_t i = 0; i < byAddress.size(); ++i) {
        Section& section = *byAddress[i];
        if (section.rawSize == 0) continue;
        const std::uint64_t next =
            i + 1 < byAddress.size() ? byAddress[i + 1]->virtualAddress : sizeOfImage;
        // At least the virtual size, as the checks above ensure.
        const std::uint64_t end = std::min(
            {std::uint64_t{section.virtualAddress} + alignUp(section.virtualSize, sectionAlignment),
             std::uint64_t{sizeOfImage}, next});
        section.mappedRawSize = static_cast<std::uint32_t>(
            std::min<std::uint64_t>({section.rawSize, end - section.virtualAddress,
                                     size > section.rawOffset ? size - section.rawOffset : 0}));
        image.runs.push_back({section.virtualAddress, section.rawOffset, section.mappedRawSize});
    }
    image.file = std::move(bytes);

    const std::uint32_t directoryCount =
        std::min<std::uint32_t>(file.u32(optional + kOptDirectoryCount),
                                static_cast<std::uint32_t>((optionalSize - kOptDirectories) / 8));
    auto directory = [&](std::size_t index) {
        if (index >= directoryCount) return Directory{};
        const std::size_t at = optional + kOptDirectories + index * 8;
        return Directory{file.u32(at), file.u32(at + 4)};
    };
    if (const Directory exports = directory(kExportDirectory); exports.rva != 0) {
        if (std::string error = readExports(image, exports); !error.empty()) return failure(error);
    }
    // The program database is only reported, so a damaged record spoils nothing else.
    if (const Directory debug = directory(kDebugDirectory); debug.rva != 0) {
        image.debugDamage = readDebug(image, debug, file);
    }
    return ReadResult{std::move(image), {}};
}

const Section* sectionAt(const Image& image, std::uint64_t rva) {
    for (const Section& section : image.sections) {
        if (rva >= section.virtualAddress &&
            rva - section.virtualAddress < std::max(section.virtualSize, section.mappedRawSize)) {
            return &section;
        }
    }
    return nullptr;
}

std::optional<Export> findExport(const Image& image, std::string_view name) {
    if (!image.exports || name.size() >= kMaxTextLength) return std::nullopt;
    const ExportTable& table = *image.exports;
    for (std::uint32_t i = 0; i < table.nameCount; ++i) {
        const std::uint32_t nameRva = imageU32(image, table.namesRva + std::size_t{4} * i);
        if (!nameIs(image, nameRva, name)) continue;
        const std::uint16_t ordinal = imageU16(image, table.ordinalsRva + std::size_t{2} * i);
        Export found;
        found.rva = imageU32(image, table.functionsRva + std::size_t{4} * ordinal);
        // An address inside the export directory names another file's export instead.
        if (found.rva >= table.directoryRva &&
            found.rva - table.directoryRva < table.directorySize) {
            found.forwarder = printable(imageTextAt(image, found.rva));
        }
        return found;
    }
    return std::nullopt;
}

}  // namespace mirrel::pe

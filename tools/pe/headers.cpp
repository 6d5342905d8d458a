// The headers and the section table: an image laid out as the system loader lays it out, and
// the directories the other readers take from there.
#include <algorithm>
#include <cstring>

#include "tools/pe/read.h"
#include "tools/pe/records.h"
#include "tools/pe_image.h"
#include "tools/text.h"

namespace mirrel::pe {

namespace {

using read::Damage;
using read::inside;
using text::hex;

constexpr std::size_t kPeSignatureSize = 4;
// Past the signature, the file header and the optional header's fixed part, its directories.
constexpr std::size_t kOptionalFixedSize = sizeof(records::OptionalHeader64);

// Text at `offset` up to its NUL, the buffer's end or `limit` bytes.
std::string textAt(format::View bytes, std::size_t offset, std::size_t limit) {
    std::string text;
    for (std::size_t at = offset; at < bytes.size() && text.size() < limit && bytes.data()[at] != 0;
         ++at) {
        text.push_back(static_cast<char>(bytes.data()[at]));
    }
    return text;
}

std::string sectionName(const records::SectionHeader& header) {
    std::string name;
    for (std::size_t i = 0; i < sizeof(header.name) && header.name[i] != 0; ++i) {
        name.push_back(static_cast<char>(header.name[i]));
    }
    return printable(name);
}

std::uint64_t alignUp(std::uint64_t value, std::uint64_t alignment) {
    return alignment == 0 ? value : (value + alignment - 1) / alignment * alignment;
}

Image layOut(std::vector<std::uint8_t> bytes, std::uint64_t mapLimit) {
    const format::View file(bytes);
    const std::size_t size = bytes.size();
    const Result<std::uint32_t> signature = peSignature(bytes.data(), size, size);
    if (!signature.value) throw Damage(signature.error);
    const std::uint64_t fileHeaderAt = std::uint64_t{*signature.value} + kPeSignatureSize;
    const auto fileHeader = file.read<records::FileHeader>(fileHeaderAt);
    const std::uint16_t optionalSize = fileHeader.optionalHeaderSize;
    const std::uint64_t optional = fileHeaderAt + sizeof(records::FileHeader);
    if (!inside(size, optional, 2)) throw Damage("file truncated in the optional header");
    const std::uint16_t magic = file.u16(optional);
    if (magic == records::kMagicPe32) throw Damage("a 32-bit (PE32) image; the game is 64-bit");
    if (magic != records::kMagicPe32Plus) {
        throw Damage("optional header magic " + hex(magic) + " is not PE32+");
    }
    if (fileHeader.machine != records::kMachineAmd64) {
        throw Damage("machine " + hex(fileHeader.machine) + " is not x86-64");
    }
    if (optionalSize < kOptionalFixedSize) {
        throw Damage("optional header too small (" + std::to_string(optionalSize) + " bytes)");
    }
    if (!inside(size, optional, optionalSize)) {
        throw Damage("file truncated in the optional header");
    }
    const std::uint16_t sectionCount = fileHeader.sectionCount;
    const std::uint64_t sectionTable = optional + optionalSize;
    if (!inside(size, sectionTable, std::uint64_t{sizeof(records::SectionHeader)} * sectionCount)) {
        throw Damage("section table (" + std::to_string(sectionCount) +
                     " sections) runs past the end of the file");
    }
    const auto header = file.read<records::OptionalHeader64>(optional);

    Image image;
    image.characteristics = fileHeader.characteristics;
    image.imageBase = header.imageBase;
    const std::uint32_t sizeOfImage = header.sizeOfImage;
    image.sizeOfImage = sizeOfImage;
    image.sizeOfHeaders = header.sizeOfHeaders;
    if (sizeOfImage == 0) throw Damage("SizeOfImage is 0");
    if (sizeOfImage > mapLimit) {
        throw Damage("SizeOfImage " + hex(sizeOfImage) + " exceeds the " + hex(mapLimit) +
                     " bytes this tool maps");
    }
    if (image.sizeOfHeaders > size || image.sizeOfHeaders > sizeOfImage) {
        throw Damage("SizeOfHeaders " + hex(image.sizeOfHeaders) +
                     " exceeds the file or the image");
    }

    for (std::size_t i = 0; i < sectionCount; ++i) {
        const auto record =
            file.read<records::SectionHeader>(sectionTable + i * sizeof(records::SectionHeader));
        Section section;
        section.name = sectionName(record);
        // Names longer than eight bytes are "/offset" into the COFF string table.
        if (section.name.size() > 1 && section.name[0] == '/' &&
            section.name.find_first_not_of("0123456789", 1) == std::string::npos) {
            const std::uint64_t strings =
                std::uint64_t{fileHeader.symbolTableOffset} +
                std::uint64_t{records::kSymbolSize} * fileHeader.symbolCount;
            const std::uint64_t at = strings + std::stoull(section.name.substr(1));
            if (at < size) section.name = printable(textAt(file, at, 64));
        }
        section.virtualSize = record.virtualSize;
        section.virtualAddress = record.virtualAddress;
        section.rawSize = record.rawSize;
        section.rawOffset = record.rawOffset;
        if (section.virtualSize == 0) section.virtualSize = section.rawSize;
        const std::string which = "section " + std::to_string(i) + " '" + section.name + "'";
        if (!inside(sizeOfImage, section.virtualAddress, section.virtualSize)) {
            throw Damage(which + " (" + hex(section.virtualAddress) + ", " +
                         hex(section.virtualSize) + " bytes) extends past SizeOfImage " +
                         hex(sizeOfImage));
        }
        const std::uint32_t copied = std::min(section.rawSize, section.virtualSize);
        if (copied != 0 && !inside(size, section.rawOffset, copied)) {
            throw Damage(which + "'s raw data (" + hex(section.rawOffset) + ", " + hex(copied) +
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
            throw Damage("sections '" + before.name + "' and '" + byAddress[i]->name + "' overlap");
        }
    }
    if (!byAddress.empty() && byAddress.front()->virtualAddress < image.sizeOfHeaders) {
        throw Damage("section '" + byAddress.front()->name + "' overlaps the headers");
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
        const std::uint64_t end =
            std::min({std::uint64_t{section.virtualAddress} +
                          alignUp(section.virtualSize, header.sectionAlignment),
                      std::uint64_t{sizeOfImage}, next});
        section.mappedRawSize = static_cast<std::uint32_t>(
            std::min<std::uint64_t>({section.rawSize, end - section.virtualAddress,
                                     size > section.rawOffset ? size - section.rawOffset : 0}));
        image.runs.push_back({section.virtualAddress, section.rawOffset, section.mappedRawSize});
    }
    image.file = std::move(bytes);

    const std::uint32_t directoryCount = std::min<std::uint32_t>(
        header.directoryCount, static_cast<std::uint32_t>((optionalSize - kOptionalFixedSize) /
                                                          sizeof(records::DataDirectory)));
    const format::View directories = format::View(image.file).from(optional + kOptionalFixedSize);
    auto directory = [&](std::uint32_t index) {
        if (index >= directoryCount) return read::Directory{};
        const auto entry =
            directories.read<records::DataDirectory>(index * sizeof(records::DataDirectory));
        return read::Directory{entry.rva, entry.size};
    };
    image.importRva = directory(records::kImportDirectory).rva;
    image.resourceRva = directory(records::kResourceDirectory).rva;
    image.resourceSize = directory(records::kResourceDirectory).size;
    image.exceptionRva = directory(records::kExceptionDirectory).rva;
    image.exceptionSize = directory(records::kExceptionDirectory).size;
    if (const read::Directory exports = directory(records::kExportDirectory); exports.rva != 0) {
        image.exports = read::exportTable(image, exports);
    }
    // The program database is only reported, so a damaged record spoils nothing else.
    if (const read::Directory debug = directory(records::kDebugDirectory); debug.rva != 0) {
        try {
            image.codeView = read::codeView(image, debug, format::View(image.file));
        } catch (const Damage& damage) {
            image.debugDamage = damage.what();
        }
    }
    return image;
}

}  // namespace

Result<std::uint32_t> peSignature(const std::uint8_t* head, std::size_t headSize,
                                  std::uint64_t fileSize) {
    auto refused = [](std::string why) { return Result<std::uint32_t>{std::nullopt, why}; };
    if (fileSize < sizeof(records::DosHeader) || headSize < sizeof(records::DosHeader)) {
        return refused("file too short for a DOS header (" + std::to_string(fileSize) + " bytes)");
    }
    const format::View bytes(head, headSize);
    const auto dos = bytes.read<records::DosHeader>(0);
    if (dos.signature[0] != 'M' || dos.signature[1] != 'Z') {
        return refused("no MZ signature: not an executable");
    }
    const std::uint32_t peOffset = dos.peHeaderOffset;
    if (!inside(fileSize, peOffset, kPeSignatureSize + sizeof(records::FileHeader))) {
        return refused("PE header offset " + hex(peOffset) + " lies past the end of the file");
    }
    if (bytes.holds(peOffset, kPeSignatureSize) &&
        std::memcmp(head + peOffset, "PE\0\0", kPeSignatureSize) != 0) {
        return refused("no PE signature");
    }
    return {peOffset, {}};
}

ReadResult readImage(const std::uint8_t* data, std::size_t size, std::uint64_t mapLimit) {
    return readImage(std::vector<std::uint8_t>(data, data + size), mapLimit);
}

ReadResult readImage(std::vector<std::uint8_t> bytes, std::uint64_t mapLimit) {
    try {
        return {layOut(std::move(bytes), mapLimit), {}};
    } catch (const Damage& damage) {
        return {std::nullopt, damage.what()};
    }
}

}  // namespace mirrel::pe

// The export directory: its tables checked once, then looked up by name and by ordinal as the
// loader looks them up.
#include <algorithm>

#include "tools/pe/read.h"
#include "tools/pe/records.h"
#include "tools/pe_image.h"
#include "tools/text.h"

namespace mirrel::pe {

namespace {

using read::Damage;
using read::inside;
using text::hex;

constexpr std::uint64_t kFunctionEntrySize = sizeof(format::le32);
constexpr std::uint64_t kNameEntrySize = sizeof(format::le32);
constexpr std::uint64_t kOrdinalEntrySize = sizeof(format::le16);

std::uint16_t nameOrdinal(const Image& image, std::uint64_t index) {
    return image.at<format::le16>(image.exports->ordinalsRva + kOrdinalEntrySize * index);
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

// The address table's entry as the loader reads it: an address inside the export directory
// names another file's export instead.
ExportSlot slotAt(const Image& image, std::uint64_t index) {
    const ExportTable& table = *image.exports;
    ExportSlot slot;
    slot.rva = image.at<format::le32>(table.functionsRva + kFunctionEntrySize * index);
    slot.forwards =
        slot.rva >= table.directoryRva && slot.rva - table.directoryRva < table.directorySize;
    return slot;
}

}  // namespace

EntryRanges backedEntries(const Image& image, std::uint64_t tableRva, std::uint64_t entrySize,
                          std::uint64_t count) {
    EntryRanges ranges;
    const std::uint64_t tableEnd = tableRva + entrySize * count;
    for (const Image::Run& run : image.runs) {
        const std::uint64_t runEnd = std::uint64_t{run.rva} + run.size;
        if (runEnd <= tableRva || run.rva >= tableEnd) continue;
        const std::uint64_t first = run.rva > tableRva ? (run.rva - tableRva) / entrySize : 0;
        const std::uint64_t last = std::min(count, (runEnd - tableRva + entrySize - 1) / entrySize);
        if (!ranges.empty() && first <= ranges.back().second) {
            ranges.back().second = std::max(ranges.back().second, last);
        } else {
            ranges.emplace_back(first, last);
        }
    }
    return ranges;
}

std::uint64_t firstZeroEntry(const EntryRanges& ranges, std::uint64_t count) {
    std::uint64_t next = 0;
    for (const auto& [first, last] : ranges) {
        if (first > next) return next;
        next = std::max(next, last);
    }
    return std::min(next, count);
}

namespace {

// Each entry of a table of `count` Entry records that touches file bytes, in order; the
// ranges visited.
template <typename Entry, typename Visit>
EntryRanges eachBacked(const Image& image, std::uint64_t tableRva, std::uint64_t count,
                       Visit visit) {
    EntryRanges ranges = backedEntries(image, tableRva, sizeof(Entry), count);
    for (const auto& [first, last] : ranges) {
        for (std::uint64_t i = first; i < last; ++i) {
            visit(i, image.at<Entry>(tableRva + sizeof(Entry) * i).get());
        }
    }
    return ranges;
}

}  // namespace

namespace read {

ExportTable exportTable(const Image& image, Directory directory) {
    const std::uint64_t imageSize = image.sizeOfImage;
    if (!inside(imageSize, directory.rva, sizeof(records::ExportDirectory))) {
        throw Damage("export directory RVA " + hex(directory.rva) + " lies outside the image");
    }
    const auto record = image.at<records::ExportDirectory>(directory.rva);
    ExportTable table;
    table.directoryRva = directory.rva;
    table.directorySize = directory.size;
    table.ordinalBase = record.ordinalBase;
    table.functionCount = record.functionCount;
    table.nameCount = record.nameCount;
    table.functionsRva = record.functionsRva;
    table.namesRva = record.namesRva;
    table.ordinalsRva = record.ordinalsRva;
    if (!inside(imageSize, table.functionsRva, kFunctionEntrySize * table.functionCount)) {
        throw Damage("export address table (" + hex(table.functionsRva) + ", " +
                     std::to_string(table.functionCount) + " entries) lies outside the image");
    }
    if (!inside(imageSize, table.namesRva, kNameEntrySize * table.nameCount)) {
        throw Damage("export name table (" + hex(table.namesRva) + ", " +
                     std::to_string(table.nameCount) + " entries) lies outside the image");
    }
    if (!inside(imageSize, table.ordinalsRva, kOrdinalEntrySize * table.nameCount)) {
        throw Damage("export ordinal table (" + hex(table.ordinalsRva) + ", " +
                     std::to_string(table.nameCount) + " entries) lies outside the image");
    }
    // Zero entries name RVA 0 (the headers, inside the image), ordinal index 0 and
    // function RVA 0: only the ordinal can be wrong, when there are no functions.
    eachBacked<format::le32>(image, table.namesRva, table.nameCount,
                             [&](std::uint64_t i, std::uint32_t nameRva) {
                                 if (nameRva >= imageSize) {
                                     throw Damage("export name " + std::to_string(i) + " has RVA " +
                                                  hex(nameRva) + ", outside the image");
                                 }
                             });
    auto badOrdinal = [&table](std::uint64_t i, std::uint16_t ordinal) {
        return Damage("export name " + std::to_string(i) + " has ordinal index " +
                      std::to_string(ordinal) + ", past the " +
                      std::to_string(table.functionCount) + " functions");
    };
    const EntryRanges ordinals = eachBacked<format::le16>(
        image, table.ordinalsRva, table.nameCount, [&](std::uint64_t i, std::uint16_t ordinal) {
            if (ordinal >= table.functionCount) throw badOrdinal(i, ordinal);
        });
    if (table.functionCount == 0) {
        if (const std::uint64_t zero = firstZeroEntry(ordinals, table.nameCount);
            zero < table.nameCount) {
            throw badOrdinal(zero, 0);
        }
    }
    eachBacked<format::le32>(image, table.functionsRva, table.functionCount,
                             [&](std::uint64_t i, std::uint32_t rva) {
                                 if (rva >= imageSize) {
                                     throw Damage("export function " + std::to_string(i) +
                                                  " has RVA " + hex(rva) + ", outside the image");
                                 }
                             });
    return table;
}

}  // namespace read

std::uint32_t exportNameRva(const Image& image, std::uint64_t index) {
    return image.at<format::le32>(image.exports->namesRva + kNameEntrySize * index);
}

std::optional<Export> findExport(const Image& image, std::string_view name) {
    if (!image.exports || name.size() >= read::kMaxTextLength) return std::nullopt;
    const ExportTable& table = *image.exports;
    const EntryRanges names = backedEntries(image, table.namesRva, kNameEntrySize, table.nameCount);
    // Zero entries all name the text at RVA 0; the first of them stands for the rest.
    std::uint64_t match = table.nameCount;
    if (nameIs(image, 0, name)) match = firstZeroEntry(names, table.nameCount);
    for (const auto& [first, last] : names) {
        for (std::uint64_t i = first; i < std::min(last, match); ++i) {
            if (nameIs(image, exportNameRva(image, i), name)) {
                match = i;
                break;
            }
        }
    }
    if (match >= table.nameCount) return std::nullopt;
    const ExportSlot slot = slotAt(image, nameOrdinal(image, match));
    Export found;
    found.rva = slot.rva;
    if (slot.forwards) found.forwarder = printable(read::imageText(image, slot.rva));
    return found;
}

std::optional<ExportSlot> exportSlot(const Image& image, std::uint64_t index) {
    if (!image.exports || index >= image.exports->functionCount) return std::nullopt;
    const ExportSlot slot = slotAt(image, index);
    if (slot.rva == 0) return std::nullopt;
    return slot;
}

std::optional<ExportSlot> exportByOrdinal(const Image& image, std::uint32_t ordinal) {
    if (!image.exports || ordinal < image.exports->ordinalBase) return std::nullopt;
    return exportSlot(image, ordinal - image.exports->ordinalBase);
}

std::optional<ExportSlot> exportByName(const Image& image, std::string_view name,
                                       std::optional<std::uint16_t> hint, const NameAt& nameAt) {
    if (!image.exports) return std::nullopt;
    const ExportTable& table = *image.exports;
    auto nameOf = [&](std::uint64_t i) { return nameAt(exportNameRva(image, i)); };
    if (hint && *hint < table.nameCount && nameOf(*hint) == name) {
        return exportSlot(image, nameOrdinal(image, *hint));
    }
    std::int64_t low = 0, high = std::int64_t{table.nameCount} - 1;
    while (low <= high) {
        const std::int64_t middle = low + (high - low) / 2;
        const int order = nameOf(static_cast<std::uint64_t>(middle)).compare(name);
        if (order == 0)
            return exportSlot(image, nameOrdinal(image, static_cast<std::uint64_t>(middle)));
        if (order > 0) {
            high = middle - 1;
        } else {
            low = middle + 1;
        }
    }
    return std::nullopt;
}

}  // namespace mirrel::pe

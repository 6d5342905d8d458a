// Small 64-bit PE images for the check's tests: headers, sections, an export table and a
// debug directory, laid out by fixed offsets so that a test can damage any field.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace pe_writer {

// The positions below chain: signature at 0x80, file header at 0x84, optional header at 0x98,
// section table at 0x98 + 0xF0 = 0x188. build() stores kPeOffset at 0x3C, where a PE reader looks
// for it.
inline constexpr std::size_t kPeOffset = 0x80;
inline constexpr std::size_t kFileHeader = kPeOffset + 4;
inline constexpr std::size_t kOptional = kFileHeader + 20;
inline constexpr std::size_t kOptionalSize = 112 + 16 * 8;
inline constexpr std::size_t kSectionTable = kOptional + kOptionalSize;
// Leaves (0x400 - 0x188) / 40, so 15 whole section headers, counting the export and debug sections
// that build() adds. Being a multiple of kFileAlignment, it also makes the first section's data
// begin aligned.
inline constexpr std::uint32_t kHeadersSize = 0x400;
inline constexpr std::uint32_t kSectionAlignment = 0x1000;
inline constexpr std::uint32_t kFileAlignment = 0x200;
// Offsets inside the optional header and a section header.
inline constexpr std::size_t kOptMagic = 0;
inline constexpr std::size_t kOptSizeOfImage = 56;
inline constexpr std::size_t kOptSizeOfHeaders = 60;
// Data directories start at 112 and take 8 bytes each, an RVA and then a size; export is entry 0
// and debug is entry 6.
inline constexpr std::size_t kOptExportDirectory = 112;
inline constexpr std::size_t kOptDebugDirectory = 112 + 6 * 8;
inline constexpr std::size_t kSecVirtualSize = 8;
inline constexpr std::size_t kSecVirtualAddress = 12;
inline constexpr std::size_t kSecRawSize = 16;
inline constexpr std::size_t kSecRawOffset = 20;

// Writes the low width bytes of value, lowest first, and grows the buffer when the field ends past
// it: 0x1234 with width 2 becomes 34 12. Passing the current size as the position therefore
// appends. The width may be at most 8, the bytes that value has.
inline void put(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint64_t value,
                std::size_t width) {
    if (bytes.size() < at + width) bytes.resize(at + width);
    for (std::size_t i = 0; i < width; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
inline void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v) {
    put(b, at, v, 2);
}
inline void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v) {
    put(b, at, v, 4);
}
// The terminating zero is written too, so the next free byte is at + text.size() + 1;
// addExportSection() advances its string position by the same amount.
inline void putText(std::vector<std::uint8_t>& bytes, std::size_t at, const std::string& text) {
    if (bytes.size() < at + text.size() + 1) bytes.resize(at + text.size() + 1);
    std::memcpy(bytes.data() + at, text.data(), text.size());
    bytes[at + text.size()] = 0;
}

inline std::size_t sectionHeader(std::size_t index) {
    return kSectionTable + 40 * index;
}

struct Section {
    std::string name;
    std::vector<std::uint8_t> data;  // raw bytes; the mapped size is at least this
    std::uint32_t virtualSize = 0;   // 0: the data's size
    std::uint32_t rva = 0;           // 0: after the previous section
};

struct Export {
    std::string name;
    std::uint32_t rva = 0;
    std::string forwarder;  // when set, the export is forwarded there
};

// The guid bytes go into the record in the order held here; no field of the GUID is swapped.
struct CodeView {
    std::string pdbPath;
    std::uint8_t guid[16];
    std::uint32_t age = 0;
    bool onlyInFile = false;  // the debug entry gives no RVA, only a file offset
};

struct Image {
    std::vector<Section> sections;
    std::vector<Export> exports;
    std::optional<CodeView> codeView;

    // Set by build(): where the export table went, for tests that damage it.
    std::uint32_t exportDirectoryRva = 0;
    std::uint32_t namePointersRva = 0;

    // The first page-aligned address past the mapped sections, and at least 0x1000 so that the
    // headers keep the first page. A section at 0x1000 that maps 0x1800 ends at 0x2800, so the
    // next one goes to 0x3000. After the last section the same value serves as SizeOfImage.
    std::uint32_t nextRva() const {
        std::uint32_t rva = kSectionAlignment;
        for (const Section& s : sections) {
            const std::uint32_t end = s.rva + mappedSize(s);
            rva = std::max(rva, alignUp(end, kSectionAlignment));
        }
        return rva;
    }

    // Appends a section at the next free RVA and returns that RVA.
    std::uint32_t add(std::string name, std::vector<std::uint8_t> data,
                      std::uint32_t virtualSize = 0) {
        const std::uint32_t rva = nextRva();
        sections.push_back({std::move(name), std::move(data), virtualSize, rva});
        return rva;
    }

    // The file's bytes; call once.
    std::vector<std::uint8_t> build() {
        // Both calls append to sections, so they must come before the section count, SizeOfImage
        // and the section table are written. A second build() would append them again.
        const std::uint32_t exportSize = exports.empty() ? 0 : addExportSection();
        const std::uint32_t debugRva = codeView ? addDebugSection() : 0;
        std::vector<std::uint8_t> out(kHeadersSize, 0);
        out[0] = 'M';
        out[1] = 'Z';
        put32(out, 0x3C, kPeOffset);
        std::memcpy(out.data() + kPeOffset, "PE\0\0", 4);
        put16(out, kFileHeader, 0x8664);
        put16(out, kFileHeader + 2, sections.size());
        put16(out, kFileHeader + 16, kOptionalSize);
        put16(out, kOptional + kOptMagic, 0x20B);
        put(out, kOptional + 24, 0x140000000ull, 8);
        put32(out, kOptional + 32, kSectionAlignment);
        put32(out, kOptional + 36, kFileAlignment);
        put32(out, kOptional + kOptSizeOfImage, nextRva());
        put32(out, kOptional + kOptSizeOfHeaders, kHeadersSize);
        put32(out, kOptional + 108, 16);
        put32(out, kOptional + kOptExportDirectory, exportDirectoryRva);
        put32(out, kOptional + kOptExportDirectory + 4, exportSize);
        put32(out, kOptional + kOptDebugDirectory, debugRva);
        // One directory entry of 28 bytes, or none.
        put32(out, kOptional + kOptDebugDirectory + 4, debugRva ? 28 : 0);
        std::size_t debugEntry = 0;
        for (std::size_t i = 0; i < sections.size(); ++i) {
            const Section& s = sections[i];
            const std::size_t header = sectionHeader(i);
            std::memcpy(out.data() + header, s.name.data(),
                        std::min<std::size_t>(8, s.name.size()));
            put32(out, header + kSecVirtualSize, mappedSize(s));
            put32(out, header + kSecVirtualAddress, s.rva);
            // The file is a multiple of 0x200 long here, since the headers are and each earlier
            // section was padded to one, so this offset is file-aligned.
            const std::uint32_t raw = std::uint32_t(out.size());
            const std::uint32_t rawSize = alignUp(std::uint32_t(s.data.size()), kFileAlignment);
            put32(out, header + kSecRawSize, rawSize);
            // A section without file bytes, such as .bss, gets offset 0.
            put32(out, header + kSecRawOffset, rawSize ? raw : 0);
            out.insert(out.end(), s.data.begin(), s.data.end());
            out.resize(raw + rawSize, 0);
            // The entry stands at the start of its section, so the section's raw offset is also
            // the entry's. Without a debug section debugRva is 0, an address that add() never
            // hands out.
            if (s.rva == debugRva) debugEntry = raw;
        }
        if (codeView && codeView->onlyInFile) {
            // After the last section, where no section maps it.
            const std::size_t at = out.size();
            const std::vector<std::uint8_t> record = codeViewRecord();
            out.insert(out.end(), record.begin(), record.end());
            // Offset 16 holds the record's size and 24 its file offset; the RVA at 20 stays zero,
            // as addDebugSection() left it.
            put32(out, debugEntry + 16, record.size());
            put32(out, debugEntry + 24, at);
        }
        return out;
    }

  private:
    // 0x201 with alignment 0x200 gives 0x400, and 0 stays 0.
    static std::uint32_t alignUp(std::uint32_t value, std::uint32_t alignment) {
        return (value + alignment - 1) / alignment * alignment;
    }
    static std::uint32_t mappedSize(const Section& s) {
        return s.virtualSize ? s.virtualSize : std::uint32_t(s.data.size());
    }

    // Signature, 16 GUID bytes, 4 bytes of age, then the zero-terminated path: 41 bytes for a path
    // of 16 characters. put32 and putText are given the current size and so append.
    std::vector<std::uint8_t> codeViewRecord() const {
        std::vector<std::uint8_t> record = {'R', 'S', 'D', 'S'};
        record.insert(record.end(), codeView->guid, codeView->guid + 16);
        put32(record, record.size(), codeView->age);
        putText(record, record.size(), codeView->pdbPath);
        return record;
    }

    // The section holds a 40-byte directory, function addresses, name pointers, ordinals and then
    // strings; for two exports these start at 0, 40, 48, 56 and 60. The result is the section's
    // exact length, which build() writes as the directory's size. Names keep the order of exports;
    // nothing sorts them.
    std::uint32_t addExportSection() {
        const std::uint32_t base = nextRva();
        const std::uint32_t count = std::uint32_t(exports.size());
        const std::uint32_t functions = 40, names = functions + 4 * count,
                            ordinals = names + 4 * count;
        std::uint32_t strings = ordinals + 2 * count;
        std::vector<std::uint8_t> data(strings, 0);
        put32(data, 20, count);
        put32(data, 24, count);
        put32(data, 28, base + functions);
        put32(data, 32, base + names);
        put32(data, 36, base + ordinals);
        for (std::uint32_t i = 0; i < count; ++i) {
            put32(data, names + 4 * i, base + strings);
            putText(data, strings, exports[i].name);
            strings += std::uint32_t(exports[i].name.size()) + 1;
            put16(data, ordinals + 2 * i, i);
            std::uint32_t rva = exports[i].rva;
            // A function address inside the export directory's own range marks a forwarder, so the
            // text must go into this section, within the length returned.
            if (!exports[i].forwarder.empty()) {
                rva = base + strings;
                putText(data, strings, exports[i].forwarder);
                strings += std::uint32_t(exports[i].forwarder.size()) + 1;
            }
            put32(data, functions + 4 * i, rva);
        }
        exportDirectoryRva = base;
        namePointersRva = base + names;
        add(".edata", std::move(data));
        return strings;
    }

    std::uint32_t addDebugSection() {
        const std::uint32_t base = nextRva();
        std::vector<std::uint8_t> data(28, 0);
        put32(data, 12, 2);  // CodeView
        if (!codeView->onlyInFile) {
            const std::vector<std::uint8_t> record = codeViewRecord();
            data.insert(data.end(), record.begin(), record.end());
            put32(data, 16, record.size());
            put32(data, 20, base + 28);
        }
        add(".debug", std::move(data));
        return base;
    }
};

}  // namespace pe_writer

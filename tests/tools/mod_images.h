// A mod DLL's import directory and a DLL's export table of any bytes, on pe_writer's headers
// and sections, for the import check's tests and the measured worst cases.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pe_writer.h"

namespace mod_images {

inline constexpr std::size_t kExportDirectoryEntry = pe_writer::kOptional + 112;
inline constexpr std::size_t kImportDirectoryEntry = pe_writer::kOptional + 112 + 8;
inline constexpr std::uint32_t kCodeRva = pe_writer::kSectionAlignment;

struct Import {
    std::string name;  // by name when not empty, else by ordinal
    std::uint16_t ordinal = 0;
};
struct Library {
    std::string name;
    std::vector<Import> functions;
};

// A DLL that imports these.
inline std::vector<std::uint8_t> mod(const std::vector<Library>& libraries) {
    using pe_writer::put32;
    pe_writer::Image image;
    image.add(".text", std::vector<std::uint8_t>(0x200, 0xC3));
    const std::uint32_t base = image.nextRva();
    std::vector<std::uint8_t> data(20 * (libraries.size() + 1), 0);
    for (std::size_t i = 0; i < libraries.size(); ++i) {
        const Library& library = libraries[i];
        const std::uint32_t lookup = std::uint32_t(data.size());
        data.resize(data.size() + 8 * (library.functions.size() + 1), 0);
        for (std::size_t f = 0; f < library.functions.size(); ++f) {
            const Import& import = library.functions[f];
            if (import.name.empty()) {
                pe_writer::put(data, lookup + 8 * f, (std::uint64_t{1} << 63) | import.ordinal, 8);
                continue;
            }
            const std::uint32_t hint = std::uint32_t(data.size());
            pe_writer::put16(data, hint, 0);
            pe_writer::putText(data, hint + 2, import.name);
            if (data.size() % 2) data.push_back(0);
            pe_writer::put(data, lookup + 8 * f, base + hint, 8);
        }
        const std::uint32_t name = std::uint32_t(data.size());
        pe_writer::putText(data, name, library.name);
        put32(data, 20 * i, base + lookup);
        put32(data, 20 * i + 12, base + name);
        put32(data, 20 * i + 16, base + lookup);
    }
    const std::uint32_t size = std::uint32_t(data.size());
    image.add(".idata", std::move(data));
    std::vector<std::uint8_t> bytes = image.build();
    put32(bytes, kImportDirectoryEntry, base);
    put32(bytes, kImportDirectoryEntry + 4, size);
    return bytes;
}

struct Exports {
    std::uint32_t ordinalBase = 1;
    std::vector<std::uint32_t> functions;  // RVAs; 0 is an empty slot
    std::vector<std::string> texts;        // the name table's texts
    struct Name {
        std::size_t text = 0;        // index into texts
        std::uint32_t offset = 0;    // into that text: a pointer into its middle
        std::uint16_t function = 0;  // index into functions
    };
    std::vector<Name> names;  // the name pointer table, in order
};

// A DLL with these exports, every function at the start of its code.
inline std::vector<std::uint8_t> dll(const Exports& exports) {
    using pe_writer::put32;
    pe_writer::Image image;
    image.add(".text", std::vector<std::uint8_t>(0x200, 0xC3));
    const std::uint32_t base = image.nextRva();
    const std::uint32_t functionCount = std::uint32_t(exports.functions.size());
    const std::uint32_t nameCount = std::uint32_t(exports.names.size());
    const std::uint32_t functions = 40, names = functions + 4 * functionCount,
                        ordinals = names + 4 * nameCount;
    std::vector<std::uint8_t> data(ordinals + 2 * nameCount, 0);
    put32(data, 16, exports.ordinalBase);
    put32(data, 20, functionCount);
    put32(data, 24, nameCount);
    put32(data, 28, base + functions);
    put32(data, 32, base + names);
    put32(data, 36, base + ordinals);
    for (std::uint32_t i = 0; i < functionCount; ++i) {
        put32(data, functions + 4 * i, exports.functions[i]);
    }
    std::vector<std::uint32_t> textAt;
    for (const std::string& text : exports.texts) {
        textAt.push_back(std::uint32_t(data.size()));
        pe_writer::putText(data, data.size(), text);
    }
    for (std::uint32_t i = 0; i < nameCount; ++i) {
        const Exports::Name& name = exports.names[i];
        put32(data, names + 4 * i, base + textAt[name.text] + name.offset);
        pe_writer::put16(data, ordinals + 2 * i, name.function);
    }
    const std::uint32_t size = std::uint32_t(data.size());
    image.add(".edata", std::move(data));
    std::vector<std::uint8_t> bytes = image.build();
    put32(bytes, kExportDirectoryEntry, base);
    put32(bytes, kExportDirectoryEntry + 4, size);
    return bytes;
}

// Exports of these names, one function each.
inline Exports named(const std::vector<std::string>& names) {
    Exports exports;
    for (std::size_t i = 0; i < names.size(); ++i) {
        exports.functions.push_back(kCodeRva);
        exports.texts.push_back(names[i]);
        exports.names.push_back({i, 0, static_cast<std::uint16_t>(i)});
    }
    return exports;
}

}  // namespace mod_images

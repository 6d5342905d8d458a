// A mod DLL's import directory and a DLL's export table of any bytes, on pe_writer's headers
// and sections, for the import check's tests and the measured worst cases.
#pragma once

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "format/bytes.h"
#include "pe_writer.h"

namespace mod_images {

inline constexpr std::size_t kExportDirectoryEntry = pe_writer::kOptional + 112;
inline constexpr std::size_t kImportDirectoryEntry = pe_writer::kOptional + 112 + 8;
inline constexpr std::uint32_t kCodeRva = pe_writer::kSectionAlignment;

struct Import {
    std::string name;  // by name when not empty, else by ordinal
    std::uint16_t ordinal = 0;
    std::uint16_t hint = 0;  // for a name: where the loader looks first in the name table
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
            pe_writer::put16(data, hint, import.hint);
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

// Where a mod's import data lies in its file: descriptor i at idataOffset + 20 * i, and the
// first library's lookup table right after the descriptors and the empty one that ends them.
inline std::size_t idataOffset(const std::vector<std::uint8_t>& mod) {
    const std::size_t at = pe_writer::sectionHeader(1) + pe_writer::kSecRawOffset;
    return mirrel::format::View(mod).u32(at);
}

struct Exports {
    std::uint32_t ordinalBase = 1;
    std::vector<std::uint32_t> functions;  // RVAs; 0 is an empty slot
    // Per function, when not empty: forwarded there ("DLL.Name" or "DLL.#ordinal") instead.
    std::vector<std::string> forwarders;
    std::vector<std::string> texts;  // the name table's texts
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
        if (i < exports.forwarders.size() && !exports.forwarders[i].empty()) {
            // Inside the export directory: the loader reads the text there as a forwarder.
            put32(data, functions + 4 * i, base + data.size());
            pe_writer::putText(data, data.size(), exports.forwarders[i]);
        }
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

// Exports of these names, one function each, function i named names[i]; the name table in
// byte order, as a linker writes it and as the loader's binary search needs it.
inline Exports named(const std::vector<std::string>& names) {
    Exports exports;
    std::vector<std::size_t> order(names.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&names](std::size_t a, std::size_t b) { return names[a] < names[b]; });
    for (std::size_t i = 0; i < names.size(); ++i) {
        exports.functions.push_back(kCodeRva);
        exports.texts.push_back(names[i]);
    }
    for (const std::size_t i : order)
        exports.names.push_back({i, 0, static_cast<std::uint16_t>(i)});
    return exports;
}

// The same, with some forwarded: function i to forwarders[i] when that is not empty.
inline Exports forwarding(const std::vector<std::string>& names,
                          const std::vector<std::string>& forwarders) {
    Exports exports = named(names);
    exports.forwarders = forwarders;
    return exports;
}

}  // namespace mod_images

// The import directory, walked as the loader walks it.
#include "tools/pe/read.h"
#include "tools/pe/records.h"
#include "tools/pe_image.h"
#include "tools/text.h"

namespace mirrel::pe {

namespace {

using read::Damage;
using text::shown;

constexpr std::uint64_t kLookupEntrySize = sizeof(format::le64);

std::vector<ImportedLibrary> walk(const Image& image, const NameAt& nameAt,
                                  const std::function<bool()>& enough) {
    std::vector<ImportedLibrary> libraries;
    const std::uint64_t size = image.sizeOfImage;
    for (std::uint64_t at = image.importRva;; at += sizeof(records::ImportDescriptor)) {
        if (!read::inside(size, at, sizeof(records::ImportDescriptor))) {
            throw Damage("import directory runs past the end of the image");
        }
        const auto descriptor = image.at<records::ImportDescriptor>(at);
        if (descriptor.nameRva == 0 || descriptor.thunksRva == 0) break;
        if (image.runAt(at) == nullptr) break;
        if (descriptor.nameRva >= size) {
            throw Damage("an import descriptor names a library outside the image");
        }
        ImportedLibrary library;
        library.name = nameAt(descriptor.nameRva);
        const std::uint32_t lookup =
            descriptor.lookupRva != 0 ? descriptor.lookupRva : descriptor.thunksRva;
        for (std::uint64_t entry = lookup;; entry += kLookupEntrySize) {
            if (!read::inside(size, entry, kLookupEntrySize)) {
                throw Damage(shown(library.name) + "'s import lookup table runs past the image");
            }
            const std::uint64_t value = image.at<format::le64>(entry);
            if (value == 0) break;
            Import function;
            if (value & records::kImportByOrdinal) {
                function.byOrdinal = true;
                function.ordinal = static_cast<std::uint16_t>(value);
            } else {
                // Every bit below the ordinal flag is the name's address: the loader reads
                // there, and a high bit set sends it outside the image.
                const std::uint64_t hint = value;
                if (hint >= size || size - hint <= sizeof(records::ImportHint)) {
                    throw Damage(shown(library.name) +
                                 " has an import name outside the image, where the loader faults");
                }
                function.ordinal = image.at<records::ImportHint>(hint).hint;
                function.name = nameAt(hint + sizeof(records::ImportHint));
            }
            library.functions.push_back(function);
        }
        if (enough()) break;
        libraries.push_back(std::move(library));
    }
    return libraries;
}

}  // namespace

Result<std::vector<ImportedLibrary>> readImports(const Image& image, const NameAt& nameAt,
                                                 const std::function<bool()>& enough) {
    if (image.importRva == 0) return {std::vector<ImportedLibrary>{}, {}};
    try {
        return {walk(image, nameAt, enough), {}};
    } catch (const Damage& damage) {
        return {std::nullopt, damage.what()};
    }
}

}  // namespace mirrel::pe

// The resource directory, walked as far as the version resource's fixed file version.
#include "tools/pe/read.h"
#include "tools/pe/records.h"
#include "tools/pe_image.h"

namespace mirrel::pe {

namespace {

using read::inside;

// The first entry of a resource directory whose id is `id` (any id when 0): its offset word.
std::optional<std::uint32_t> resourceEntry(const Image& image, std::uint64_t directory,
                                           std::uint32_t id) {
    if (!inside(image.resourceSize, directory - image.resourceRva,
                sizeof(records::ResourceDirectory))) {
        return std::nullopt;
    }
    const auto header = image.at<records::ResourceDirectory>(directory);
    const std::uint32_t named = header.namedEntryCount;
    const std::uint32_t ids = header.idEntryCount;
    for (std::uint32_t i = 0; i < ids; ++i) {
        const std::uint64_t at = directory + sizeof(records::ResourceDirectory) +
                                 sizeof(records::ResourceEntry) * (std::uint64_t{named} + i);
        if (!inside(image.resourceSize, at - image.resourceRva, sizeof(records::ResourceEntry))) {
            return std::nullopt;
        }
        const auto entry = image.at<records::ResourceEntry>(at);
        if (id == 0 || entry.id == id) return entry.offset;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::array<std::uint16_t, 4>> fileVersion(const Image& image) {
    if (image.resourceRva == 0 ||
        !inside(image.sizeOfImage, image.resourceRva, image.resourceSize)) {
        return std::nullopt;
    }
    // Type, then name, then language: three levels, the last pointing at the data.
    std::uint64_t directory = image.resourceRva;
    std::uint32_t wanted = records::kResourceTypeVersion;
    for (int level = 0; level < 3; ++level, wanted = 0) {
        const std::optional<std::uint32_t> offset = resourceEntry(image, directory, wanted);
        if (!offset) return std::nullopt;
        const bool subdirectory = (*offset & records::kResourceSubdirectory) != 0;
        if (subdirectory != (level < 2)) return std::nullopt;
        directory = image.resourceRva + (*offset & ~records::kResourceSubdirectory);
    }
    if (!inside(image.resourceSize, directory - image.resourceRva, sizeof(records::ResourceData))) {
        return std::nullopt;
    }
    const auto data = image.at<records::ResourceData>(directory);
    // Only the signature and the file version are read of the fixed part.
    constexpr std::uint32_t kFixedRead = 16;
    if (data.size < records::kFixedFileInfoOffset + kFixedRead ||
        !inside(image.sizeOfImage, data.rva, data.size)) {
        return std::nullopt;
    }
    const auto fixed =
        image.at<records::FixedFileInfo>(std::uint64_t{data.rva} + records::kFixedFileInfoOffset);
    if (fixed.signature != records::kFixedFileInfoSignature) return std::nullopt;
    const std::uint32_t high = fixed.fileVersionHigh;
    const std::uint32_t low = fixed.fileVersionLow;
    return std::array<std::uint16_t, 4>{
        static_cast<std::uint16_t>(high >> 16), static_cast<std::uint16_t>(high),
        static_cast<std::uint16_t>(low >> 16), static_cast<std::uint16_t>(low)};
}

}  // namespace mirrel::pe

// The debug directory: the CodeView record that names the program database.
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

// A CodeView record's path is kept whole up to the longest path Windows opens.
constexpr std::size_t kMaxPathLength = 32767;

}  // namespace

namespace read {

std::optional<CodeView> codeView(const Image& image, Directory directory, format::View file) {
    if (!inside(image.sizeOfImage, directory.rva, directory.size)) {
        throw Damage("debug directory (" + hex(directory.rva) + ", " + hex(directory.size) +
                     " bytes) lies outside the image");
    }
    constexpr std::size_t kEntrySize = sizeof(records::DebugDirectoryEntry);
    constexpr std::size_t kHeaderSize = sizeof(records::CodeViewRsds);
    for (std::size_t i = 0; i < directory.size / kEntrySize; ++i) {
        const auto entry = image.at<records::DebugDirectoryEntry>(directory.rva + i * kEntrySize);
        if (entry.type != records::kDebugTypeCodeView) continue;
        const std::uint32_t size = entry.dataSize;
        const std::uint32_t rva = entry.dataRva;
        // Mapped data is where the loaded image has it; unmapped data is only in the file.
        const std::uint64_t at = rva == 0 ? std::uint32_t{entry.dataPointer} : rva;
        if (!inside(rva == 0 ? file.size() : image.sizeOfImage, at, size)) {
            throw Damage("debug entry " + std::to_string(i) + "'s CodeView data (" + hex(at) +
                         ", " + hex(size) + " bytes) lies outside the " +
                         (rva == 0 ? "file" : "image"));
        }
        if (size < kHeaderSize) continue;
        // Only the header and the path, up to the longest Windows opens.
        std::vector<std::uint8_t> data(
            std::min<std::size_t>(size, kHeaderSize + kMaxPathLength + 1));
        if (rva == 0) {
            std::memcpy(data.data(), file.sub(at, data.size()).data(), data.size());
        } else {
            image.copy(at, data.size(), data.data());
        }
        const format::View record(data);
        const auto header = record.read<records::CodeViewRsds>(0);
        if (!header.isRsds()) continue;
        CodeView found;
        found.guid = format::guidText(header.guid);
        found.age = header.age;
        for (std::size_t p = kHeaderSize;
             p < data.size() && found.recordedPdbPath.size() < kMaxPathLength && data[p] != 0;
             ++p) {
            found.recordedPdbPath.push_back(static_cast<char>(data[p]));
        }
        found.pdbPath = printable(found.recordedPdbPath);
        return found;
    }
    return std::nullopt;
}

}  // namespace read

}  // namespace mirrel::pe

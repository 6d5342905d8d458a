// The image as the loader lays it out: runs of the file's bytes, zero elsewhere.
#include <algorithm>
#include <cstring>

#include "tools/pe/read.h"
#include "tools/pe/records.h"
#include "tools/pe_image.h"

namespace mirrel::pe {

std::string printable(std::string text) {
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

const Image::Run* Image::runAt(std::uint64_t rva) const {
    auto run = std::upper_bound(runs.begin(), runs.end(), rva,
                                [](std::uint64_t at, const Run& r) { return at < r.rva; });
    if (run == runs.begin()) return nullptr;
    --run;
    return rva - run->rva < run->size ? &*run : nullptr;
}

format::View Image::bytesFrom(std::uint64_t rva) const {
    const Run* run = runAt(rva);
    if (run == nullptr) return {};
    const std::uint64_t offset = run->fileOffset + (rva - run->rva);
    std::uint64_t size = run->size - (rva - run->rva);
    // Runs that follow each other in the image and in the file read as one.
    for (const Run* next = run + 1;
         next != runs.data() + runs.size() && next->rva == run->rva + std::uint64_t{run->size} &&
         next->fileOffset == run->fileOffset + std::uint64_t{run->size};
         run = next++) {
        size += next->size;
    }
    return format::View(file).sub(offset, size, "a run");
}

bool Image::isDll() const {
    return (characteristics & records::kCharacteristicDll) != 0;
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

}  // namespace mirrel::pe

namespace mirrel::pe::read {

std::string imageText(const Image& image, std::uint64_t rva) {
    std::string text;
    for (std::uint64_t at = rva; at < image.sizeOfImage && text.size() < kMaxTextLength; ++at) {
        const std::uint8_t byte = image.byteAt(at);
        if (byte == 0) break;
        text.push_back(static_cast<char>(byte));
    }
    return text;
}

}  // namespace mirrel::pe::read

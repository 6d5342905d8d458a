#include "pdb/msf.h"

#include <algorithm>
#include <cstring>

#include "pdb/msf_records.h"

namespace mirrel::msf {

namespace {

using format::le32;
using format::View;

std::uint64_t blocksFor(std::uint64_t bytes, std::uint32_t blockSize) {
    return (bytes + blockSize - 1) / blockSize;
}

}  // namespace

void MemorySource::read(std::uint64_t offset, std::size_t count, std::uint8_t* out) {
    if (offset > size_ || count > size_ - offset) throw Damage("a read past the file's end");
    if (count != 0) std::memcpy(out, data_ + offset, count);
}

void FileSource::read(std::uint64_t offset, std::size_t count, std::uint8_t* out) {
    if (offset > size_ || count > size_ - offset) throw Damage("a read past the file's end");
    if (count > kWindow) return readAt(offset, count, out);
    // A lookup reads a record's length, then the record, then the next one nearby: one call
    // to the system for a window of the file rather than one for each.
    if (offset < windowAt_ || offset + count > windowAt_ + windowSize_) {
        windowAt_ = offset & ~std::uint64_t{kWindowBlock - 1};
        if (offset + count > windowAt_ + kWindow) windowAt_ = offset;
        if (window_.empty()) window_.resize(kWindow);
        windowSize_ = 0;
        const auto size =
            static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, size_ - windowAt_));
        readAt(windowAt_, size, window_.data());
        windowSize_ = size;
    }
    if (count != 0) std::memcpy(out, window_.data() + (offset - windowAt_), count);
}

File::File(Source& source) : source_(source) {
    if (source.size() < sizeof(SuperBlock)) throw Damage("too small for an MSF superblock");
    std::uint8_t bytes[sizeof(SuperBlock)];
    source.read(0, sizeof(bytes), bytes);
    const auto super = View(bytes, sizeof(bytes)).read<SuperBlock>(0, "the superblock");
    if (std::memcmp(super.magic.data(), kMagic, sizeof(kMagic)) != 0)
        throw Damage("no MSF 7.00 signature (not a program database)");
    blockSize_ = super.blockSize;
    const std::uint32_t freeMap = super.freeBlockMap;
    const std::uint32_t blockCount = super.blockCount;
    const std::uint32_t directoryBytes = super.directoryBytes;
    const std::uint32_t blockMap = super.directoryMapBlock;
    if (blockSize_ != 512 && blockSize_ != 1024 && blockSize_ != 2048 && blockSize_ != 4096)
        throw Damage("unsupported block size " + std::to_string(blockSize_));
    if (freeMap != 1 && freeMap != 2)
        throw Damage("the free block map is in block " + std::to_string(freeMap));
    if (std::uint64_t{blockCount} * blockSize_ > source.size()) {
        throw Damage("the superblock declares " + std::to_string(blockCount) +
                     " blocks; the file holds " + std::to_string(source.size() / blockSize_));
    }
    if (directoryBytes == 0) throw Damage("the stream directory is empty");
    const std::uint64_t directoryBlocks = blocksFor(directoryBytes, blockSize_);
    // The directory's block numbers must fit in the one block the superblock names.
    if (directoryBlocks > blockSize_ / sizeof(le32))
        throw Damage("the stream directory is too large");
    if (blockMap >= blockCount) throw Damage("the directory's block map lies past the file");

    std::vector<std::uint8_t> map(static_cast<std::size_t>(directoryBlocks) * sizeof(le32));
    source.read(std::uint64_t{blockMap} * blockSize_, map.size(), map.data());
    std::vector<std::uint8_t> directory(static_cast<std::size_t>(directoryBlocks) * blockSize_);
    format::Cursor mapped{View(map)};
    for (std::size_t i = 0; i < directoryBlocks; ++i) {
        const std::uint32_t block = mapped.take<le32>("the directory's block map");
        if (block >= blockCount) throw Damage("a block of the stream directory lies past the file");
        source.read(std::uint64_t{block} * blockSize_, blockSize_,
                    directory.data() + i * blockSize_);
    }
    directory.resize(directoryBytes);

    // The directory: the stream count, each stream's size, then each stream's blocks.
    format::Cursor listed{View(directory)};
    auto next = [&listed]() -> std::uint32_t {
        if (listed.left() < sizeof(le32)) throw Damage("the stream directory ends early");
        return listed.take<le32>("the stream directory");
    };
    const std::uint32_t streams = next();
    if (streams > listed.left() / sizeof(le32))
        throw Damage("the stream directory lists more streams than it holds");
    sizes_.reserve(streams);
    for (std::uint32_t i = 0; i < streams; ++i) sizes_.push_back(next());
    // A block named twice would let a stream, or two together, hold more than the file.
    // Stream 0 (the previous directory, which writers keep) is never read and not held to it.
    std::vector<bool> used(blockCount);
    firstBlock_.reserve(streams);
    for (std::uint32_t stream = 0; stream < streams; ++stream) {
        firstBlock_.push_back(blocks_.size());
        const std::uint64_t count = blocksFor(size(stream), blockSize_);
        if (count > listed.left() / sizeof(le32)) {
            throw Damage("stream " + std::to_string(stream) +
                         " has more blocks than the stream directory lists");
        }
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint32_t block = next();
            if (block >= blockCount) {
                throw Damage("stream " + std::to_string(stream) + " names block " +
                             std::to_string(block) + " past the file's " +
                             std::to_string(blockCount));
            }
            if (stream != 0 && used[block]) {
                throw Damage("stream " + std::to_string(stream) + " names block " +
                             std::to_string(block) + ", which a stream already holds");
            }
            if (stream != 0) used[block] = true;
            blocks_.push_back(block);
        }
    }
}

std::uint32_t File::size(std::uint32_t stream) const {
    return holds(stream) ? sizes_[stream] : 0;
}

std::vector<std::uint8_t> File::read(std::uint32_t stream, std::uint64_t offset,
                                     std::uint64_t count) const {
    // The old directory's blocks may be any others' (see above): never served as a stream.
    if (stream == 0) throw Damage("stream 0, the old stream directory, is not read");
    const std::uint64_t length = size(stream);
    if (offset > length || count > length - offset) {
        throw Damage("a read past the end of stream " + std::to_string(stream) + " (" +
                     std::to_string(length) + " bytes)");
    }
    std::vector<std::uint8_t> out(static_cast<std::size_t>(count));
    std::size_t done = 0;
    while (done < out.size()) {
        const std::uint64_t position = offset + done;
        const std::size_t block =
            firstBlock_[stream] + static_cast<std::size_t>(position / blockSize_);
        const std::uint32_t within = static_cast<std::uint32_t>(position % blockSize_);
        const std::size_t take = std::min<std::size_t>(blockSize_ - within, out.size() - done);
        source_.read(std::uint64_t{blocks_[block]} * blockSize_ + within, take, out.data() + done);
        done += take;
    }
    return out;
}

}  // namespace mirrel::msf

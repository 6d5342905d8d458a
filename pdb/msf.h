// The multi-stream container a program database is stored in (MSF 7.00, "big MSF"): a
// file of fixed-size blocks, a directory listing each stream's size and blocks, and reads
// of any part of a stream. Every size, count and block number is checked against the file
// before it is used, and no block may belong to two streams, so what a stream holds never
// exceeds what the file holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "format/bytes.h"

namespace mirrel::msf {

// The file is damaged, or cannot be read; `what()` says where or why.
using Damage = format::Damage;

// The file's bytes, read where asked: a program database is read in the few places a lookup
// needs, never whole.
class Source {
  public:
    virtual ~Source() = default;
    std::uint64_t size() const { return size_; }
    // Throws Damage when the range lies outside the file or cannot be read.
    virtual void read(std::uint64_t offset, std::size_t count, std::uint8_t* out) = 0;

  protected:
    std::uint64_t size_ = 0;
};

class MemorySource final : public Source {
  public:
    MemorySource(const std::uint8_t* data, std::size_t size) : data_(data) { size_ = size; }
    void read(std::uint64_t offset, std::size_t count, std::uint8_t* out) override;

  private:
    const std::uint8_t* data_;
};

// A file opened first and then asked what it is, so that a path changed in between (to a
// FIFO, a device, a folder) is refused rather than waited on.
class FileSource final : public Source {
  public:
    // Throws Damage naming the system's reason when the file cannot be opened, or saying that
    // it is not a regular file.
    explicit FileSource(const std::string& path);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    void read(std::uint64_t offset, std::size_t count, std::uint8_t* out) override;

  private:
    static constexpr std::size_t kWindowBlock = 4096;
    static constexpr std::size_t kWindow = 16 * kWindowBlock;

    // Exactly `count` bytes at `offset`, which lie inside the file; throws Damage.
    void readAt(std::uint64_t offset, std::size_t count, std::uint8_t* out);

    std::intptr_t handle_ = -1;  // the platform's file descriptor or handle
    std::vector<std::uint8_t> window_;
    std::uint64_t windowAt_ = 0;
    std::size_t windowSize_ = 0;
};

inline constexpr std::uint32_t kNilSize = 0xFFFFFFFF;

class File {
  public:
    // Reads the superblock and the stream directory; throws Damage.
    explicit File(Source& source);

    std::uint32_t streamCount() const { return static_cast<std::uint32_t>(sizes_.size()); }
    // Whether the stream exists and is not the format's "nil stream".
    bool holds(std::uint32_t stream) const {
        return stream < sizes_.size() && sizes_[stream] != kNilSize;
    }
    bool nil(std::uint32_t stream) const {
        return stream < sizes_.size() && sizes_[stream] == kNilSize;
    }
    // 0 for a nil stream.
    std::uint32_t size(std::uint32_t stream) const;
    // `count` bytes from `offset` of a stream; throws Damage when they lie outside it.
    std::vector<std::uint8_t> read(std::uint32_t stream, std::uint64_t offset,
                                   std::uint64_t count) const;
    std::vector<std::uint8_t> readAll(std::uint32_t stream) const {
        return read(stream, 0, size(stream));
    }

  private:
    Source& source_;
    std::uint32_t blockSize_ = 0;
    std::vector<std::uint32_t> sizes_;
    std::vector<std::size_t> firstBlock_;  // into blocks_, per stream
    std::vector<std::uint32_t> blocks_;
};

}  // namespace mirrel::msf

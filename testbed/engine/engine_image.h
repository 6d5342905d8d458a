// Building blocks of an image the module scans: the two code sequences it looks for and a
// scratch image to lay them out in.
#pragma once

#include <cstddef>
#include <cstdint>

namespace testbed {

// Instruction bytes of the two code sequences the module looks for. `displacement` is the
// RIP-relative operand of the first, 7-byte instruction.
inline constexpr std::size_t kNameTableCodeSize = 13;
inline constexpr std::size_t kObjectTableCodeSize = 22;
void writeNameTableCode(std::uint8_t* at, std::int32_t displacement);
void writeObjectTableCode(std::uint8_t* at, std::int32_t displacement);

// A scratch image for edge cases and benchmarks: zero-filled, mapped on demand.
class ScratchImage {
  public:
    explicit ScratchImage(std::size_t size);
    ~ScratchImage();
    ScratchImage(const ScratchImage&) = delete;
    ScratchImage& operator=(const ScratchImage&) = delete;

    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    void write(std::size_t offset, const std::uint8_t* bytes, std::size_t count);
    // Linux only: makes it the process's main image for the Win32 stand-in.
    void installAsMainImage() const;

  private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// `size` bytes whose last byte ends right before an inaccessible page, with another before
// the page that holds the first: a read past the end faults at once.
class GuardedBytes {
  public:
    static constexpr std::size_t kPage = 4096;
    explicit GuardedBytes(std::size_t size);
    ~GuardedBytes();
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

  private:
    std::uint8_t* pages_ = nullptr;
    std::size_t pagesSize_ = 0;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace testbed

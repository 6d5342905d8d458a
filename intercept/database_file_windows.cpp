#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "intercept/database_file.h"

namespace intercept {

namespace {

class HandleSource final : public mirrel::msf::Source {
  public:
    HandleSource(HANDLE file, std::uint64_t size) : file_(file) { size_ = size; }
    ~HandleSource() override { CloseHandle(file_); }
    HandleSource(const HandleSource&) = delete;
    HandleSource& operator=(const HandleSource&) = delete;

    void read(std::uint64_t offset, std::size_t count, std::uint8_t* out) override {
        if (offset > size_ || count > size_ - offset)
            throw mirrel::msf::Damage("a read past the file's end");
        if (count > kWindow) return readFile(offset, count, out);
        // A lookup reads a record's length, then the record, then the next one nearby: one
        // call to the system for a window of the file rather than one for each.
        if (offset < windowAt_ || offset + count > windowAt_ + windowSize_) {
            windowAt_ = offset & ~std::uint64_t{kBlock - 1};
            windowSize_ =
                static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, size_ - windowAt_));
            if (offset + count > windowAt_ + windowSize_) {
                windowAt_ = offset;
                windowSize_ =
                    static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, size_ - offset));
            }
            if (window_.empty()) window_.resize(kWindow);
            readFile(windowAt_, windowSize_, window_.data());
        }
        std::memcpy(out, window_.data() + (offset - windowAt_), count);
    }

  private:
    static constexpr std::size_t kBlock = 4096;
    static constexpr std::size_t kWindow = 16 * kBlock;

    void readFile(std::uint64_t offset, std::size_t count, std::uint8_t* out) {
        while (count != 0) {
            const DWORD chunk = count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(count);
            // Positioned by the file pointer: under Wine a read given its offset took four
            // times as long (both names at a million functions: 20 ms against 5).
            LARGE_INTEGER at{};
            at.QuadPart = static_cast<LONGLONG>(offset);
            DWORD done = 0;
            if (!SetFilePointerEx(file_, at, nullptr, FILE_BEGIN) ||
                !ReadFile(file_, out, chunk, &done, nullptr) || done == 0) {
                windowSize_ = 0;
                throw mirrel::msf::Damage("cannot read the file");
            }
            offset += done;
            out += done;
            count -= done;
        }
    }

    HANDLE file_;
    std::vector<std::uint8_t> window_;
    std::uint64_t windowAt_ = 0;
    std::size_t windowSize_ = 0;
};

}  // namespace

std::unique_ptr<mirrel::msf::Source> openDatabase(const std::string& path) {
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    LARGE_INTEGER size{};
    // A pipe or a device could keep the game waiting on a read.
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size) || size.QuadPart < 0) {
        CloseHandle(file);
        return nullptr;
    }
    try {
        return std::make_unique<HandleSource>(file, static_cast<std::uint64_t>(size.QuadPart));
    } catch (...) {
        CloseHandle(file);
        throw;
    }
}

}  // namespace intercept

#include <windows.h>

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
        while (count != 0) {
            const DWORD chunk = count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(count);
            OVERLAPPED at{};
            at.Offset = static_cast<DWORD>(offset);
            at.OffsetHigh = static_cast<DWORD>(offset >> 32);
            DWORD done = 0;
            if (!ReadFile(file_, out, chunk, &done, &at) || done == 0)
                throw mirrel::msf::Damage("cannot read the file");
            offset += done;
            out += done;
            count -= done;
        }
    }

  private:
    HANDLE file_;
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

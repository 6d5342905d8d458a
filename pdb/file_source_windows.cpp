#include <windows.h>

#include <algorithm>
#include <string>

#include "pdb/msf.h"

namespace mirrel::msf {

namespace {

// Narrow paths mean what they mean to the C runtime's fopen: the ANSI code page. The module's
// own files (host/files_windows.cpp) convert the same way; this reader sits beside host/, not
// above it, and includes nothing of it, so it keeps these few lines itself.
std::wstring widePath(const std::string& path) {
    if (path.empty()) return {};
    const int length =
        MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), wide.data(), length);
    return wide;
}

std::string reason(DWORD error) {
    return "cannot read the file: system error " + std::to_string(error);
}

HANDLE asHandle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

FileSource::FileSource(const std::string& path) {
    // Backup semantics lets a folder open too, so that it is told apart below rather than
    // failing as access denied.
    const HANDLE file = CreateFileW(widePath(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw Damage(reason(GetLastError()));
    BY_HANDLE_FILE_INFORMATION info{};
    const bool regular = GetFileType(file) == FILE_TYPE_DISK &&
                         GetFileInformationByHandle(file, &info) &&
                         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    if (!regular) {
        CloseHandle(file);
        throw Damage("not a regular file");
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
    size_ = std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
}

FileSource::~FileSource() {
    CloseHandle(asHandle(handle_));
}

void FileSource::readAt(std::uint64_t offset, std::size_t count, std::uint8_t* out) {
    std::size_t done = 0;
    while (done < count) {
        // Positioned by the file pointer: under Wine a read given its offset took four times
        // as long (both sprint names at a million functions: 20 ms against 5).
        LARGE_INTEGER at{};
        at.QuadPart = static_cast<LONGLONG>(offset + done);
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(count - done, 1u << 30));
        DWORD got = 0;
        if (!SetFilePointerEx(asHandle(handle_), at, nullptr, FILE_BEGIN) ||
            !ReadFile(asHandle(handle_), out + done, want, &got, nullptr))
            throw Damage(reason(GetLastError()));
        if (got == 0) throw Damage("cannot read the file: it ends before its size");
        done += got;
    }
}

}  // namespace mirrel::msf

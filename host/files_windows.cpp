#include <windows.h>

#include <string>

#include "host/files.h"
#include "host/files_internal.h"

namespace host {

namespace {

// Narrow paths mean what they mean to the C runtime's fopen: the ANSI code page.
std::wstring widePath(const std::string& path) {
    if (path.empty()) return {};
    const int length =
        MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), wide.data(), length);
    return wide;
}

FileState stateAfterFailure(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileState::Missing
                                                                          : FileState::Unreadable;
}

HANDLE asHandle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

bool writeAll(HANDLE file, const char* data, std::size_t size) {
    while (size > 0) {
        const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(file, data, chunk, &written, nullptr) || written == 0) return false;
        data += written;
        size -= written;
    }
    return true;
}

// Reads up to `size` bytes at `offset`; the count read (0 at the end), or -1 on an error.
long long readAt(HANDLE file, char* buffer, std::size_t count, std::uint64_t offset) {
    const DWORD size = count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(count);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(file, buffer, size, &got, &at))
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return got;
}

template <typename Fill>
bool replaceWith(const std::string& narrowPath, Fill fill) {
    const std::wstring path = widePath(narrowPath);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) return false;
        // The user made the file read-only on purpose.
        if (attributes & FILE_ATTRIBUTE_READONLY) return false;
    }

    detail::removeStaleTemporaries(narrowPath);
    const std::string narrowTemporary = detail::temporaryPathFor(narrowPath);
    const std::wstring temporary = widePath(narrowTemporary);
    const HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = fill(file) && FlushFileBuffers(file);
    ok = CloseHandle(file) && ok;
    if (ok) {
        detail::runReplaceSeam(narrowTemporary, narrowPath);
        ok = MoveFileExW(temporary.c_str(), path.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    }
    if (!ok) {
        DeleteFileW(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

namespace detail {

std::uint64_t currentProcessId() {
    return GetCurrentProcessId();
}

bool processIsAlive(std::uint64_t processId) {
    if (processId > 0xFFFFFFFFu) return false;
    const HANDLE process =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(processId));
    // Access denied: it runs, under another user.
    if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool alive = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return alive;
}

}  // namespace detail

InputFile::InputFile(const std::string& narrowPath) {
    const std::wstring path = widePath(narrowPath);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        state_ = stateAfterFailure(GetLastError());
        return;
    }
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) {
        state_ = FileState::NotRegular;
        return;
    }
    // Shares everything, as the C runtime's streams do, and deletion too, so another game
    // can rename its new file over this one meanwhile.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        state_ = stateAfterFailure(GetLastError());
        return;
    }
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        state_ = FileState::NotRegular;
        return;
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
    state_ = FileState::Regular;
}

InputFile::~InputFile() {
    if (state_ == FileState::Regular) CloseHandle(asHandle(handle_));
}

ReadResult InputFile::readAll(std::size_t limit, std::string& bytes) {
    bytes.clear();
    if (state_ != FileState::Regular) return ReadResult::Failed;
    const HANDLE file = asHandle(handle_);
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size)) return ReadResult::Failed;
    return detail::readWhole(static_cast<std::uint64_t>(size.QuadPart), limit, bytes,
                             [file](char* buffer, std::size_t count, std::uint64_t offset) {
                                 return readAt(file, buffer, count, offset);
                             });
}

bool InputFile::copyTo(const std::string& destination) {
    if (state_ != FileState::Regular) return false;
    const HANDLE source = asHandle(handle_);
    return replaceWith(destination, [source](HANDLE file) {
        return detail::copyWhole(
            [source](char* buffer, std::size_t count, std::uint64_t offset) {
                return readAt(source, buffer, count, offset);
            },
            [file](const char* data, std::size_t count) { return writeAll(file, data, count); });
    });
}

bool replaceFile(const std::string& path, std::string_view bytes) {
    return replaceWith(path,
                       [bytes](HANDLE file) { return writeAll(file, bytes.data(), bytes.size()); });
}

// The C runtime's text mode: a CR before an LF is dropped, and Ctrl-Z ends the file.
std::string textFromFileBytes(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\x1A') break;
        if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        text += c;
    }
    return text;
}

std::string fileBytesFromText(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size() + text.size() / 16);
    for (const char c : text) {
        if (c == '\n') bytes += '\r';
        bytes += c;
    }
    return bytes;
}

}  // namespace host

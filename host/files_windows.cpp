#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include <string>
#include <vector>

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

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::wstring finalPathOf(HANDLE file) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), 0);
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(length);
    }
}

// Whether the open file is the entry at `path` itself. Wine shows a Unix link to a file as
// the file it names, with no reparse point and whatever flag the open had, but the name it
// gives the handle is the one the link resolves to; so does Windows for a link opened
// without FILE_FLAG_OPEN_REPARSE_POINT. The folder's name comes from the system the same
// way, so links further up the path do not matter.
bool handleIsAt(HANDLE file, const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    std::wstring folder = L".";
    if (slash != std::wstring::npos)
        folder = path.substr(0, slash == 0 || path[slash - 1] == L':' ? slash + 1 : slash);
    const HANDLE folderHandle =
        CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folderHandle == INVALID_HANDLE_VALUE) return false;
    std::wstring expected = finalPathOf(folderHandle);
    CloseHandle(folderHandle);
    if (expected.empty()) return false;
    if (expected.back() != L'\\') expected += L'\\';
    expected += slash == std::wstring::npos ? path : path.substr(slash + 1);
    const std::wstring actual = finalPathOf(file);
    return !actual.empty() &&
           CompareStringOrdinal(actual.c_str(), static_cast<int>(actual.size()), expected.c_str(),
                                static_cast<int>(expected.size()), TRUE) == CSTR_EQUAL;
}

enum class Entry {
    Nothing,  // no entry at the name (under Wine also a link to nothing, which it cannot see)
    File,     // a regular file without the read-only attribute
    Link,     // a reparse point, or a Unix link under Wine, whatever it names
    Kept,     // a folder, device or read-only file: never replaced
};

// What stands at `path` itself: opened as a reparse point, and checked for being at its
// own name.
Entry lookAt(const std::wstring& path) {
    const HANDLE entry =
        CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (entry == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND ? Entry::Nothing : Entry::Kept;
    Entry result = Entry::Kept;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(entry, &info)) {
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !handleIsAt(entry, path))
            result = Entry::Link;
        // The user made the file read-only on purpose; Wine as root would replace it anyway.
        else if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE |
                                           FILE_ATTRIBUTE_READONLY)) == 0 &&
                 GetFileType(entry) == FILE_TYPE_DISK)
            result = Entry::File;
    }
    CloseHandle(entry);
    return result;
}

// The user's file is replaced only where it is a regular file. At a backup's name a link is
// just a name: the rename replaces the link and never writes to what it names.
enum class Target { UserFile, Backup };

bool mayReplaceEntry(Entry entry, Target target) {
    return entry == Entry::Nothing || entry == Entry::File ||
           (entry == Entry::Link && target == Target::Backup);
}

// A new file of this process's own at a fresh name: never an entry that was there before,
// never through a link.
HANDLE createTemporary(const std::string& narrowPath, std::string& temporary) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        temporary = detail::temporaryPathFor(narrowPath);
        // Readers may look, as they may at the finished file; no one else writes to it.
        const HANDLE file =
            CreateFileW(widePath(temporary).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file != INVALID_HANDLE_VALUE) return file;
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
    }
    return INVALID_HANDLE_VALUE;
}

// The data must be on disk before the rename makes it the file: after a power loss the
// name could otherwise stand for an empty file.
bool flushToDisk(HANDLE file, const std::string& temporary, const std::string& path) {
    if (!FlushFileBuffers(file)) return false;
    detail::runReplaceSeam(ReplaceStep::Flushed, temporary, path);
    return true;
}

template <typename Fill>
bool replaceWith(const std::string& narrowPath, Target target, Fill fill) {
    const std::wstring path = widePath(narrowPath);
    if (!mayReplaceEntry(lookAt(path), target)) return false;

    detail::removeStaleTemporaries(narrowPath);
    std::string narrowTemporary;
    const HANDLE file = createTemporary(narrowPath, narrowTemporary);
    if (file == INVALID_HANDLE_VALUE) return false;
    const std::wstring temporary = widePath(narrowTemporary);
    bool ok = fill(file);
    if (ok) detail::runReplaceSeam(ReplaceStep::Written, narrowTemporary, narrowPath);
    ok = ok && flushToDisk(file, narrowTemporary, narrowPath);
    ok = CloseHandle(file) && ok;
    ok = ok && MoveFileExW(temporary.c_str(), path.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok) {
        detail::removeOwnTemporary(narrowTemporary);
        return false;
    }
    detail::runReplaceSeam(ReplaceStep::Renamed, narrowTemporary, narrowPath);
    return true;
}

std::uint64_t fileIdOf(const BY_HANDLE_FILE_INFORMATION& info) {
    return (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

// Used on two names in one folder, so on one volume. Wine reports no volume serial number
// (0) through a handle opened for reading alone: only two numbers that are there must agree.
bool sameFile(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION first;
    BY_HANDLE_FILE_INFORMATION second;
    if (!GetFileInformationByHandle(a, &first) || !GetFileInformationByHandle(b, &second)) {
        return false;
    }
    const bool sameVolume = first.dwVolumeSerialNumber == second.dwVolumeSerialNumber ||
                            first.dwVolumeSerialNumber == 0 || second.dwVolumeSerialNumber == 0;
    return sameVolume && first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
}

// The user this process runs as, and the owner it gives the files it creates (an elevated
// administrator's files belong to the Administrators group instead).
bool isThisUser(PSID owner) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    bool found = false;
    for (const TOKEN_INFORMATION_CLASS kind : {TokenUser, TokenOwner}) {
        DWORD size = 0;
        GetTokenInformation(token, kind, nullptr, 0, &size);
        std::vector<std::uint64_t> buffer(size / sizeof(std::uint64_t) + 1);
        if (!GetTokenInformation(token, kind, buffer.data(), size, &size)) continue;
        const PSID sid = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                           : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
        if (EqualSid(sid, owner)) {
            found = true;
            break;
        }
    }
    CloseHandle(token);
    return found;
}

// The module's own files are regular files of this user with one name, at their own name
// (not reached through a link); the handle needs READ_CONTROL.
bool isOwnFile(HANDLE file, const std::wstring& path) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE |
                                  FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY)) != 0 ||
        info.nNumberOfLinks != 1 || GetFileType(file) != FILE_TYPE_DISK || !handleIsAt(file, path))
        return false;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                        nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    const bool own = owner != nullptr && isThisUser(owner);
    LocalFree(descriptor);
    return own;
}

// Opens the entry at `path` itself (a reparse point is not followed) for a check before it
// is removed or renamed.
HANDLE openEntry(const std::wstring& path, DWORD access) {
    return CreateFileW(path.c_str(), access | FILE_READ_ATTRIBUTES | READ_CONTROL, kShareAll,
                       nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Checked through a handle and renamed by name after: a link swapped in between moves as
// the link itself, never what it names.
bool isOwnFileAt(const std::wstring& path) {
    const HANDLE file = openEntry(path, 0);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool own = isOwnFile(file, path);
    CloseHandle(file);
    return own;
}

}  // namespace

namespace detail {

std::uint64_t currentProcessId() {
    return GetCurrentProcessId();
}

bool processIsAlive(std::uint64_t processId) {
    // An id beyond a DWORD was never written by a Windows process: not provably ended.
    if (processId > 0xFFFFFFFFu) return true;
    const HANDLE process =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(processId));
    // An invalid parameter alone says there is no such process; access denied: it runs,
    // under another user.
    if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
    DWORD code = 0;
    const bool ended = GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
    CloseHandle(process);
    return !ended;
}

bool removeOwnTemporary(const std::string& narrowPath) {
    const std::wstring path = widePath(narrowPath);
    // Deleted through this handle, so what goes is the entry checked here. Wine deletes the
    // file a Unix link names rather than the link, so a link must never get this far.
    const HANDLE file = openEntry(path, DELETE);
    if (file == INVALID_HANDLE_VALUE) return false;
    FILE_DISPOSITION_INFO disposition = {TRUE};
    const bool removed =
        isOwnFile(file, path) &&
        SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
    CloseHandle(file);
    return removed;
}

bool restoreOwnFile(const std::string& from, const std::string& to) {
    const std::wstring source = widePath(from);
    return isOwnFileAt(source) &&
           MoveFileExW(source.c_str(), widePath(to).c_str(), MOVEFILE_WRITE_THROUGH);
}

bool fileIdAt(const std::string& path, std::uint64_t& id) {
    const HANDLE file = openEntry(widePath(path), 0);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    if (known) id = fileIdOf(info);
    return known;
}

bool removeOwnFileOtherThan(const std::string& narrowPath, std::uint64_t keptId) {
    const std::wstring path = widePath(narrowPath);
    // Checked and deleted through one handle, so the number checked is the file that goes.
    const HANDLE file = openEntry(path, DELETE);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    FILE_DISPOSITION_INFO disposition = {TRUE};
    const bool removed =
        GetFileInformationByHandle(file, &info) && fileIdOf(info) != keptId &&
        isOwnFile(file, path) &&
        SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
    CloseHandle(file);
    return removed;
}

bool backUpOwnFile(const std::string& from, const std::string& narrowDestination,
                   std::uint64_t fileId) {
    const std::wstring source = widePath(from);
    const std::wstring destination = widePath(narrowDestination);
    std::uint64_t id = 0;
    return isOwnFileAt(source) && fileIdAt(from, id) && id == fileId &&
           mayReplaceEntry(lookAt(destination), Target::Backup) &&
           MoveFileExW(source.c_str(), destination.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

}  // namespace detail

InputFile::InputFile(const std::string& narrowPath) : path_(narrowPath) {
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
    return replaceWith(destination, Target::Backup, [source](HANDLE file) {
        return detail::copyWhole(
            [source](char* buffer, std::size_t count, std::uint64_t offset) {
                return readAt(source, buffer, count, offset);
            },
            [file](const char* data, std::size_t count) { return writeAll(file, data, count); });
    });
}

bool InputFile::moveTo(const std::string& narrowDestination) {
    if (state_ != FileState::Regular) return false;
    const std::wstring destination = widePath(narrowDestination);
    if (!mayReplaceEntry(lookAt(destination), Target::Backup)) return false;
    BY_HANDLE_FILE_INFORMATION own;
    if (!GetFileInformationByHandle(asHandle(handle_), &own)) return false;
    const std::uint64_t ownId = fileIdOf(own);
    // Taken aside under a fresh name first, and looked at there: what the rename took may be
    // a file that another game has put in place meanwhile, which goes back.
    const std::wstring path = widePath(path_);
    const std::string narrowAside = detail::asidePathFor(path_, ownId);
    const std::wstring aside = widePath(narrowAside);
    detail::runReplaceSeam(ReplaceStep::Moving, narrowAside, narrowDestination);
    if (!MoveFileExW(path.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) return false;
    detail::runReplaceSeam(ReplaceStep::SetAside, narrowAside, narrowDestination);
    const HANDLE taken =
        CreateFileW(aside.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    bool same = false;
    bool other = false;  // known to be another file: its number is not this one's
    if (taken != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION info;
        other = GetFileInformationByHandle(taken, &info) && fileIdOf(info) != ownId;
        same = !other && sameFile(taken, asHandle(handle_)) && handleIsAt(taken, aside);
        CloseHandle(taken);
    }
    if (same && MoveFileExW(aside.c_str(), destination.c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    // Back where it was, unless a newer file stands there by now. This very file then
    // stays aside for the next start to make the backup (finishInterruptedMoves); another
    // game's file goes, as the newer file's rename would have replaced it anyway.
    if (!MoveFileExW(aside.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH) && other)
        detail::removeOwnFileOtherThan(narrowAside, ownId);
    return false;
}

bool mayReplace(const std::string& path) {
    return lookAt(widePath(path)) == Entry::File;
}

bool replaceFile(const std::string& path, std::string_view bytes) {
    return replaceWith(path, Target::UserFile,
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

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "host/files.h"
#include "host/files_internal.h"

namespace host {

namespace {

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Reads up to `size` bytes at `offset`; the count read, 0 at the end, -1 on an error.
ssize_t readAt(int fd, char* buffer, std::size_t size, off_t offset) {
    for (;;) {
        const ssize_t got = ::pread(fd, buffer, size, offset);
        if (got >= 0 || errno != EINTR) return got;
    }
}

// A link to the user's file is kept a link: the file it names is the one replaced.
std::string resolveLink(const std::string& path) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return path;
    return resolved;
}

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The rename itself is only durable once the folder's entry is on disk.
void syncFolder(const std::string& path) {
    const int folder = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return;
    ::fsync(folder);
    ::close(folder);
}

// Writes a temporary file through `fill`, then renames it over `path`.
template <typename Fill>
bool replaceWith(const std::string& requestedPath, Fill fill) {
    const std::string path = resolveLink(requestedPath);
    struct stat existing;
    const bool exists = ::stat(path.c_str(), &existing) == 0;
    if (exists) {
        if (!S_ISREG(existing.st_mode)) return false;
        // The rename would go through a read-only file; the user made it read-only on purpose.
        if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return false;
    }

    detail::removeStaleTemporaries(path);
    const std::string temporary = detail::temporaryPathFor(path);
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    // The replacement keeps the permissions the user gave the file.
    if (exists) ::fchmod(fd, existing.st_mode & 07777);
    bool ok = fill(fd) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok) {
        detail::runReplaceSeam(temporary, path);
        ok = ::rename(temporary.c_str(), path.c_str()) == 0;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    syncFolder(path);
    return true;
}

}  // namespace

namespace detail {

std::uint64_t currentProcessId() {
    return static_cast<std::uint64_t>(::getpid());
}

bool processIsAlive(std::uint64_t processId) {
    if (processId == 0 || processId > static_cast<std::uint64_t>(INT_MAX)) return false;
    // EPERM: it runs, under another user.
    return ::kill(static_cast<pid_t>(processId), 0) == 0 || errno == EPERM;
}

}  // namespace detail

InputFile::InputFile(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        state_ = (errno == ENOENT || errno == ENOTDIR) ? FileState::Missing : FileState::Unreadable;
        return;
    }
    if (!S_ISREG(info.st_mode)) {
        state_ = FileState::NotRegular;
        return;
    }
    // O_NONBLOCK: should a FIFO take the file's place after the look above, opening it does
    // not wait for a writer, and the check below turns it away.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        state_ = errno == ENOENT ? FileState::Missing : FileState::Unreadable;
        return;
    }
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        state_ = FileState::NotRegular;
        return;
    }
    handle_ = fd;
    state_ = FileState::Regular;
}

InputFile::~InputFile() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

ReadResult InputFile::readAll(std::size_t limit, std::string& bytes) {
    bytes.clear();
    if (handle_ < 0) return ReadResult::Failed;
    const int fd = static_cast<int>(handle_);
    struct stat info;
    if (::fstat(fd, &info) != 0) return ReadResult::Failed;
    return detail::readWhole(
        static_cast<std::uint64_t>(info.st_size), limit, bytes,
        [fd](char* buffer, std::size_t size, std::uint64_t offset) {
            return static_cast<long long>(readAt(fd, buffer, size, static_cast<off_t>(offset)));
        });
}

bool InputFile::copyTo(const std::string& destination) {
    if (handle_ < 0) return false;
    const int source = static_cast<int>(handle_);
    return replaceWith(destination, [source](int fd) {
        return detail::copyWhole(
            [source](char* buffer, std::size_t size, std::uint64_t offset) {
                return static_cast<long long>(
                    readAt(source, buffer, size, static_cast<off_t>(offset)));
            },
            [fd](const char* data, std::size_t size) { return writeAll(fd, data, size); });
    });
}

bool replaceFile(const std::string& path, std::string_view bytes) {
    return replaceWith(path, [bytes](int fd) { return writeAll(fd, bytes.data(), bytes.size()); });
}

std::string textFromFileBytes(std::string_view bytes) {
    return std::string(bytes);
}

std::string fileBytesFromText(std::string_view text) {
    return std::string(text);
}

}  // namespace host

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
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

constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

enum class Entry {
    Nothing,  // no entry at the name
    File,     // a regular file that someone may write
    Link,     // a symbolic link, whatever it names
    Kept,     // a folder, device, FIFO, socket or read-only file: never replaced
};

// What stands at `path` itself, never looking through a link.
Entry lookAt(const std::string& path, struct stat& info) {
    if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT ? Entry::Nothing : Entry::Kept;
    if (S_ISLNK(info.st_mode)) return Entry::Link;
    // Read-only by the file's own bits, not by what this process may do: root may write
    // anything, yet a file no one may write was made read-only on purpose.
    if (!S_ISREG(info.st_mode) || (info.st_mode & kWriteBits) == 0) return Entry::Kept;
    return Entry::File;
}

// The user's file is replaced only where it is a regular file. At a backup's name a link is
// just a name: the rename replaces the link and never writes to what it names.
enum class Target { UserFile, Backup };

bool mayReplaceEntry(Entry entry, Target target) {
    return entry == Entry::Nothing || entry == Entry::File ||
           (entry == Entry::Link && target == Target::Backup);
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

// A new file of this process's own at a fresh name: never an entry that was there before,
// never through a link.
int createTemporary(const std::string& path, std::string& temporary) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        temporary = detail::temporaryPathFor(path);
        const int fd =
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// The data must be on disk before the rename makes it the file: after a power loss the
// name could otherwise stand for an empty file.
bool flushToDisk(int fd, const std::string& temporary, const std::string& path) {
    if (::fsync(fd) != 0) return false;
    detail::runReplaceSeam(ReplaceStep::Flushed, temporary, path);
    return true;
}

// Writes a new temporary file through `fill`, then renames it over `path`. The file gets
// the permission bits of `model`: the replaced file's own, or the file a backup keeps.
template <typename Fill>
bool replaceWith(const std::string& path, Target target, const struct stat* model, Fill fill) {
    struct stat existing;
    const Entry entry = lookAt(path, existing);
    if (!mayReplaceEntry(entry, target)) return false;
    if (model == nullptr && entry == Entry::File) model = &existing;

    detail::removeStaleTemporaries(path);
    std::string temporary;
    const int fd = createTemporary(path, temporary);
    if (fd < 0) return false;
    bool ok = model == nullptr || ::fchmod(fd, model->st_mode & 07777) == 0;
    ok = ok && fill(fd);
    if (ok) detail::runReplaceSeam(ReplaceStep::Written, temporary, path);
    ok = ok && flushToDisk(fd, temporary, path);
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    detail::runReplaceSeam(ReplaceStep::Renamed, temporary, path);
    syncFolder(path);
    return true;
}

// The module's own files are regular files of this user with one name; a link, another
// user's file or a file with a second name is not one of them.
bool isOwnFile(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           info.st_uid == ::geteuid() && info.st_nlink == 1;
}

// A rename that fails rather than replace whatever stands at `to` meanwhile.
bool renameWithoutReplacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        syncFolder(to);
        return true;
    }
    // File systems without the flag: a second name first, which cannot replace anything.
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    syncFolder(to);
    return true;
}

}  // namespace

namespace detail {

std::uint64_t currentProcessId() {
    return static_cast<std::uint64_t>(::getpid());
}

bool processIsAlive(std::uint64_t processId) {
    // An id beyond what pid_t holds was never written by a process here: not provably ended.
    if (processId > static_cast<std::uint64_t>(INT_MAX)) return true;
    // ESRCH alone says there is none; EPERM: it runs, under another user.
    return ::kill(static_cast<pid_t>(processId), 0) == 0 || errno != ESRCH;
}

bool removeOwnTemporary(const std::string& path) {
    // unlink never follows a link, so what goes is the entry just looked at or one swapped
    // in at the same name.
    return isOwnFile(path) && ::unlink(path.c_str()) == 0;
}

bool restoreOwnFile(const std::string& from, const std::string& to) {
    return isOwnFile(from) && renameWithoutReplacing(from, to);
}

bool fileIdAt(const std::string& path, std::uint64_t& id) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) return false;
    id = static_cast<std::uint64_t>(info.st_ino);
    return true;
}

bool removeOwnFileOtherThan(const std::string& path, std::uint64_t keptId) {
    std::uint64_t id = 0;
    return fileIdAt(path, id) && id != keptId && removeOwnTemporary(path);
}

bool backUpOwnFile(const std::string& from, const std::string& destination, std::uint64_t fileId) {
    struct stat existing;
    std::uint64_t id = 0;
    if (!isOwnFile(from) || !fileIdAt(from, id) || id != fileId ||
        !mayReplaceEntry(lookAt(destination, existing), Target::Backup))
        return false;
    if (::rename(from.c_str(), destination.c_str()) != 0) return false;
    syncFolder(destination);
    return true;
}

}  // namespace detail

InputFile::InputFile(const std::string& path) : path_(path) {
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
    struct stat kept;
    if (::fstat(source, &kept) != 0) return false;
    return replaceWith(destination, Target::Backup, &kept, [source](int fd) {
        return detail::copyWhole(
            [source](char* buffer, std::size_t size, std::uint64_t offset) {
                return static_cast<long long>(
                    readAt(source, buffer, size, static_cast<off_t>(offset)));
            },
            [fd](const char* data, std::size_t size) { return writeAll(fd, data, size); });
    });
}

bool InputFile::moveTo(const std::string& destination) {
    if (handle_ < 0) return false;
    struct stat own;
    struct stat existing;
    if (::fstat(static_cast<int>(handle_), &own) != 0 ||
        !mayReplaceEntry(lookAt(destination, existing), Target::Backup))
        return false;
    // Taken aside under a fresh name first, and looked at there: what the rename took may be
    // a file that another game has put in place meanwhile, which goes back.
    const std::uint64_t ownId = static_cast<std::uint64_t>(own.st_ino);
    const std::string aside = detail::asidePathFor(path_, ownId);
    detail::runReplaceSeam(ReplaceStep::Moving, aside, destination);
    if (::rename(path_.c_str(), aside.c_str()) != 0) return false;
    detail::runReplaceSeam(ReplaceStep::SetAside, aside, destination);
    struct stat taken;
    const bool looked = ::lstat(aside.c_str(), &taken) == 0;
    const bool same = looked && S_ISREG(taken.st_mode) && taken.st_dev == own.st_dev &&
                      taken.st_ino == own.st_ino;
    if (same && ::rename(aside.c_str(), destination.c_str()) == 0) {
        syncFolder(destination);
        return true;
    }
    // Back where it was, unless a newer file stands there by now. This very file then
    // stays aside for the next start to make the backup (finishInterruptedMoves); another
    // game's file goes, as the newer file's rename would have replaced it anyway.
    if (!renameWithoutReplacing(aside, path_) && looked && !same && taken.st_dev == own.st_dev)
        detail::removeOwnFileOtherThan(aside, ownId);
    return false;
}

bool mayReplace(const std::string& path) {
    struct stat info;
    return lookAt(path, info) == Entry::File;
}

bool replaceFile(const std::string& path, std::string_view bytes) {
    return replaceWith(path, Target::UserFile, nullptr,
                       [bytes](int fd) { return writeAll(fd, bytes.data(), bytes.size()); });
}

std::string textFromFileBytes(std::string_view bytes) {
    return std::string(bytes);
}

std::string fileBytesFromText(std::string_view text) {
    return std::string(text);
}

}  // namespace host

// What the two platform halves of host/files share.
#pragma once

#include <cstdint>
#include <string>

#include "host/files.h"

namespace host::detail {

// Implemented per platform.
std::uint64_t currentProcessId();
// False only when the platform says no process has that id; any doubt counts as running.
bool processIsAlive(std::uint64_t processId);

// Whether the entry at `path` is a regular file this process can tell is its own (its user's,
// with one name), checked on the entry itself (never through a link), and only then removed,
// put back at `to` where nothing stands there, or made the backup at `destination` (where a
// backup may go, see replaceFile).
bool removeOwnTemporary(const std::string& path);
bool restoreOwnFile(const std::string& from, const std::string& to);
// Only the file numbered `fileId`: the one the move was meant for.
bool backUpOwnFile(const std::string& from, const std::string& destination, std::uint64_t fileId);

// The file system's number for the file at `path` itself (never through a link): the same
// after a rename, never another file's while this one exists. False when it cannot be had.
bool fileIdAt(const std::string& path, std::uint64_t& id);
// A file set aside that turned out to be another than the one it was taken for: removed as
// removeOwnTemporary would, but only while its number is not `keptId`.
bool removeOwnFileOtherThan(const std::string& path, std::uint64_t keptId);

// "<path>.<process id>.<16 random hex digits>.tmp": in the target's own folder so the rename
// never crosses file systems, and not to be guessed, so no one can have put a link there
// beforehand (the file is created new all the same).
std::string temporaryPathFor(const std::string& path);
// "<path>.<process id>.<16 random hex digits>.<file id as 16 hex digits>.aside": a file on
// its way to becoming the backup, which the clean-up below never removes. The name keeps the
// number of the file the move was meant for, so a later start can tell that file from one
// that another game had put at the path by the time of the rename.
std::string asidePathFor(const std::string& path, std::uint64_t fileId);

// Temporary files of `path` left by processes that no longer run (killed mid-write): only
// names of exactly the pattern above, only regular files of this user, never a live
// process's own.
void removeStaleTemporaries(const std::string& path);

void runReplaceSeam(ReplaceStep step, const std::string& temporaryPath,
                    const std::string& targetPath);

// `readAt(buffer, size, offset)` gives the count of bytes read into the buffer, 0 at the
// end, or a negative number on an error.

// The whole file, unless it holds more than `limit` bytes. `size` is only a hint: the file
// may grow while it is read, and the limit holds anyway.
template <typename ReadAt>
ReadResult readWhole(std::uint64_t size, std::size_t limit, std::string& bytes, ReadAt readAt) {
    bytes.clear();
    if (size > limit) return ReadResult::TooLarge;
    bytes.resize(static_cast<std::size_t>(size) + 1);
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (bytes.size() > limit) return ReadResult::TooLarge;
            bytes.resize(bytes.size() * 2 > limit + 1 ? limit + 1 : bytes.size() * 2);
        }
        const long long got = readAt(bytes.data() + filled, bytes.size() - filled, filled);
        if (got < 0) return ReadResult::Failed;
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled > limit) return ReadResult::TooLarge;
    bytes.resize(filled);
    return ReadResult::Read;
}

// Hands every byte `readAt` gives to `write(data, size)`, which returns false on an error.
template <typename ReadAt, typename Write>
bool copyWhole(ReadAt readAt, Write write) {
    char buffer[64 * 1024];
    std::uint64_t offset = 0;
    for (;;) {
        const long long got = readAt(buffer, sizeof buffer, offset);
        if (got < 0) return false;
        if (got == 0) return true;
        if (!write(buffer, static_cast<std::size_t>(got))) return false;
        offset += static_cast<std::uint64_t>(got);
    }
}

}  // namespace host::detail

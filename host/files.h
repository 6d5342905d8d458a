// Files the module keeps for the user: opened for reading without ever waiting, and
// replaced atomically. The one place where the module's own file handling differs between
// POSIX and Windows; everything above it is the same on both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace host {

enum class FileState {
    Missing,     // nothing at the path (or a folder on the way is missing)
    Unreadable,  // something is there, but it cannot be opened for reading
    NotRegular,  // a folder, FIFO, device or socket: never read, never replaced
    Regular,     // an open regular file
};

enum class ReadResult { Read, TooLarge, Failed };

// A regular file opened for reading. The path is looked at before it is opened, and the
// open itself cannot wait, so a FIFO or device in the file's place is never waited on or
// read from.
class InputFile {
  public:
    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    FileState state() const { return state_; }

    // The raw bytes of the whole file, unless it holds more than `limit` bytes.
    ReadResult readAll(std::size_t limit, std::string& bytes);

    // Copies every byte of the open file (not of whatever the path names by now) to
    // `destination`, replacing the entry there as a backup (see below). The copy carries
    // the file's permission bits. False when nothing was replaced.
    bool copyTo(const std::string& destination);

    // Moves the open file itself to `destination`, replacing the entry there as a backup;
    // nothing is copied, so this costs the same for any size. Only this very file moves:
    // should another process have put a new file at the path meanwhile, that file stays
    // where it is and this returns false, as it does when nothing was moved.
    bool moveTo(const std::string& destination);

  private:
    std::string path_;
    FileState state_ = FileState::Missing;
    std::intptr_t handle_ = -1;
};

// Finishes the moves to `destination` (moveTo) that killed processes left between their two
// renames, so their files do not pile up beside `path`. Where nothing stands at `path`, the
// newest such file goes back there and is read like any other; the others become the backup,
// as their moves meant. Only files this process can tell are its user's, set aside by
// processes that no longer run.
void finishInterruptedMoves(const std::string& path, const std::string& destination);

// Whether `path` names a regular file the module may replace: not a link (the file a link
// names belongs to whoever made the link), not a folder or device, and not read-only. A
// file is read-only when no one has write permission on it (on Windows: when it has the
// read-only attribute), whoever the process is; root could write it all the same.
bool mayReplace(const std::string& path);

// Replaces the file at `path` with `bytes`: written to a new temporary file in the same
// folder, flushed to disk, then renamed over the file, so a reader or a kill at any moment
// finds the old file or the new one, never a part. The replacement keeps the file's
// permission bits. Unless mayReplace(path), or nothing is there, the entry is left as it
// is. False when nothing was replaced.
//
// A backup (copyTo, moveTo) replaces its entry by the same rename, so a link there is
// replaced and never written through; a folder, device or read-only file there blocks it.
bool replaceFile(const std::string& path, std::string_view bytes);

// The text a text-mode stream of the platform reads from `bytes`, and the bytes it writes
// for `text` (on Windows CR LF pairs become LF, a Ctrl-Z ends the text, LF is written as
// CR LF; elsewhere bytes and text are the same).
std::string textFromFileBytes(std::string_view bytes);
std::string fileBytesFromText(std::string_view text);

// The steps of a replacement, in their order: every byte written to the temporary file, the
// file flushed to disk, the file renamed over the target. A move (moveTo) has one step
// between its two renames: the file set aside, the temporary path naming where it stands;
// and one before them (Moving), with the path it is about to be set aside at.
enum class ReplaceStep { Written, Flushed, Renamed, SetAside, Moving };

// Called after each step, so tests can check their order and stop a process at the worst
// moment (flushed, not yet renamed). Null in normal runs.
using ReplaceSeam = void (*)(ReplaceStep step, const std::string& temporaryPath,
                             const std::string& targetPath);
void setReplaceSeamForTesting(ReplaceSeam seam);

}  // namespace host

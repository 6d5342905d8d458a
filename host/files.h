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
    // `destination`, replacing it atomically. False when nothing was replaced.
    bool copyTo(const std::string& destination);

  private:
    FileState state_ = FileState::Missing;
    std::intptr_t handle_ = -1;
};

// Replaces the file at `path` with `bytes`: written to a temporary file in the same folder,
// flushed to disk, then renamed over the file, so a reader or a kill at any moment finds the
// old file or the new one, never a part. An existing file that is not a regular file, or
// that may not be written, is left as it is. False when nothing was replaced.
bool replaceFile(const std::string& path, std::string_view bytes);

// The text a text-mode stream of the platform reads from `bytes`, and the bytes it writes
// for `text` (on Windows CR LF pairs become LF, a Ctrl-Z ends the text, LF is written as
// CR LF; elsewhere bytes and text are the same).
std::string textFromFileBytes(std::string_view bytes);
std::string fileBytesFromText(std::string_view text);

// Called between writing the temporary file and renaming it over the target, so tests can
// stop a process at the worst moment. Null in normal runs.
using ReplaceSeam = void (*)(const std::string& temporaryPath, const std::string& targetPath);
void setReplaceSeamForTesting(ReplaceSeam seam);

}  // namespace host

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "pdb/msf.h"

namespace mirrel::msf {

namespace {

std::string reason(int error) {
    return "cannot read the file: " + std::generic_category().message(error);
}

}  // namespace

FileSource::FileSource(const std::string& path) {
    // O_NONBLOCK: opening a FIFO does not wait for a writer; it is refused below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw Damage(reason(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        throw Damage(reason(error));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        throw Damage("not a regular file");
    }
    handle_ = fd;
    size_ = static_cast<std::uint64_t>(info.st_size);
}

FileSource::~FileSource() {
    ::close(static_cast<int>(handle_));
}

void FileSource::readAt(std::uint64_t offset, std::size_t count, std::uint8_t* out) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(static_cast<int>(handle_), out + done, count - done,
                                    static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw Damage(reason(errno));
        if (got == 0) throw Damage("cannot read the file: it ends before its size");
        done += static_cast<std::size_t>(got);
    }
}

}  // namespace mirrel::msf

#include <sys/stat.h>

#include "intercept/database_file.h"

namespace intercept {

std::unique_ptr<mirrel::msf::Source> openDatabase(const std::string& path) {
    // A FIFO would keep the caller waiting for a writer.
    struct stat status {};
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return nullptr;
    try {
        return std::make_unique<mirrel::msf::FileSource>(path);
    } catch (const mirrel::msf::Damage&) {
        return nullptr;
    }
}

}  // namespace intercept

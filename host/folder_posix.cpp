/*
 * Creates a single folder level; EEXIST counts as success, a missing parent does not.
 */
#include <sys/stat.h>

#include <cerrno>

#include "host/folder.h"

namespace host {

bool makeFolder(const std::string& path) {
    return ::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST;
}

}  // namespace host

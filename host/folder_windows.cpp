/*
 * Creates a single folder level through the C runtime, whose errno tells an existing name from a
 * failure.
 */
#include <cerrno>

#include "host/folder.h"
#include "host/win32.h"

namespace host {

bool makeFolder(const std::string& path) {
    return _mkdir(path.c_str()) == 0 || errno == EEXIST;
}

}  // namespace host

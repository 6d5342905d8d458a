// Folders of the paths the module builds.
#pragma once

#include <string>

namespace host {

#if defined(_WIN32)
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// Makes the folder at `path`. False when it could not and nothing stands there already.
bool makeFolder(const std::string& path);

}  // namespace host

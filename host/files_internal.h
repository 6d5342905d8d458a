// What the two platform halves of host/files share.
#pragma once

#include <cstdint>
#include <string>

namespace host::detail {

// Implemented per platform.
std::uint64_t currentProcessId();
bool processIsAlive(std::uint64_t processId);

// "<path>.<process id>.tmp": unique to this process, in the target's own folder so the
// rename never crosses file systems.
std::string temporaryPathFor(const std::string& path);

// Temporary files of `path` left by processes that no longer run (killed mid-write); a
// live process's own file is never touched.
void removeStaleTemporaries(const std::string& path);

void runReplaceSeam(const std::string& temporaryPath, const std::string& targetPath);

}  // namespace host::detail

// A function's address from the game's own program database, read by the project's reader
// where the platform's symbol service would look for the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "intercept/debug_record.h"

namespace intercept {

// Where the symbol service looks for an image's database, in its order: the path the linker
// recorded, the same file name beside the executable, then each plain folder of the two
// symbol-path variables (`symbolPath`, then `altSymbolPath`, ';'-separated). Symbol-server
// and cache entries ("srv*...", "cache*...", anything with a '*') are not folders and are
// left to the service. No path appears twice.
std::vector<std::string> databaseCandidates(std::string_view recordedPath,
                                            std::string_view executablePath,
                                            std::string_view symbolPath,
                                            std::string_view altSymbolPath);

// The RVA of `name` in the first candidate that is a readable database of this build (its
// GUID and age those of `record`); damaged, missing and other builds' files are passed over.
// Only a procedure of the database's globals index counts: among publics, where one
// undecorated name may stand for several records, which one the service takes is its own
// choice. No answer where that database has no such procedure, places it in no section, or
// places it outside an image of `imageSize` bytes: the service is asked then. Nothing is thrown and
// nothing of the files stays open or allocated.
std::optional<std::uint32_t> rvaFromDatabases(const std::vector<std::string>& candidates,
                                              const DebugRecord& record, const std::string& name,
                                              std::uint64_t imageSize) noexcept;

}  // namespace intercept

#pragma once

#include <string>

namespace mirrel {

// The mod's name: descriptor name, log header and configuration file name.
inline constexpr const char* kModName = "MirrelGorvan";

// Writes one log line through the loader: on the console and in the loader's log file.
void writeModLogLine(std::string header, const std::string& message);

// Shorthand for the module's own lines, which all carry the mod's name as header.
inline void logLine(const std::string& message) {
    writeModLogLine(kModName, message);
}

}  // namespace mirrel

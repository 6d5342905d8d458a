#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace mirrel {

// Folder prefix of configuration files; defined by the module's start-up unit.
extern const std::string configFolder;

// What loadConfig does with a file whose top-level value is an array, a string, a number or
// a boolean: let reconciling fail (the caller decides), or treat it like any other
// unusable content.
enum class NonObjectFile { Throw, Replace };

bool configExists(const std::string& name, bool inConfigFolder);
nlohmann::json loadConfig(const std::string& name, const nlohmann::json& defaults,
                          bool inConfigFolder, NonObjectFile nonObject = NonObjectFile::Throw);
void saveConfig(const std::string& name, const nlohmann::json& document, bool inConfigFolder);

// Path of the file and of the copy kept of it when it is replaced as unusable.
std::string configPath(const std::string& name, bool inConfigFolder);
std::string configBackupPath(const std::string& name, bool inConfigFolder);

// Files larger than this are not read; they count as unusable.
inline constexpr std::size_t kMaxConfigBytes = 1024 * 1024;
// Deeper nesting counts as unusable: copying, comparing and serialising a document recurse
// per level. On a 1 MiB stack the JSON library manages 889 levels in the Windows debug build
// and 1,051 in the Linux one (scripts/measure-json-depth.sh), so this leaves a margin of
// 1.7 times at the least.
inline constexpr std::size_t kMaxConfigNesting = 512;

}  // namespace mirrel

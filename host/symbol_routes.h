// The two ways DetourFindFunction reaches a name the image does not export, each on its own,
// so that a test can hold one's answers against the other's. Windows only; the
// interception library defines them.
#pragma once

namespace intercept {

// The project's reader on the image's program database; null where it cannot answer.
void* findInProgramDatabase(const char* module, const char* function);
// The platform's symbol service, in a session of its own unless the process holds one.
void* findThroughSymbolService(const char* module, const char* function);

}  // namespace intercept

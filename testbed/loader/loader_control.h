// The game's side of the loader stand-in: load and unload a mod library, fire the hooks,
// answer the player-character query. Tests use it too.
#pragma once

#include <string>
#include <vector>

#include "host/sml.h"

namespace testbed::loader {

// Loads the library at `path`, resolves ModCreate, creates the mod and calls setup.
// On failure returns false with a reason in `error`.
SML_API bool loadMod(const std::string& path, std::string& error);
// Destroys the mod through its virtual destructor and unloads the library.
SML_API void unloadMod();
SML_API bool modLoaded();
// The loaded mod object (null when none), for looking at its descriptor.
SML_API SML::Mod::Mod* loadedMod();

// Adopts a mod object made in-process (tests): the loader calls setup and later destroys it.
SML_API void adoptMod(SML::Mod::Mod* mod);

SML_API void fireBeginPlay(SML::Objects::AFGPlayerController* controller);
// Returns the handlers' results or-ed together.
SML_API bool fireInputKey(SML::Objects::FKey key, SML::Objects::InputEvent event);
SML_API void fireWorldTick(float elapsedSeconds);
SML_API void clearSubscriptions();

SML_API void setPlayerCharacter(SDK::AFGCharacterPlayer* character);

// The log file the loader writes beside the console, in the working directory unless
// opened elsewhere before its first use.
inline constexpr const char* kLogFileName = "ModLoader.log";
SML_API void openLogFile(const std::string& path);
SML_API void closeLogFile();
// A write to the open log file failed (a full disk, say). A log that could not be opened
// at all was reported when it was tried.
SML_API bool logFileFailed(bool flush);

// When set, every loader call the module makes is appended as one short entry
// ("writeHeader MirrelGorvan 3", "setConsoleColor 9", "log 3", "Mod::~Mod", ...).
SML_API void setCallJournal(std::vector<std::string>* journal);

}  // namespace testbed::loader

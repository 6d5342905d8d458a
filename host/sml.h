// The mod loader's interface as this module uses it. The loader is an outside component;
// on Windows its functions are imported from xinput1_3.dll.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#if defined(_WIN32)
#if defined(SML_BUILDING_LOADER)
#define SML_API __declspec(dllexport)
#else
#define SML_API __declspec(dllimport)
#endif
#else
#define SML_API __attribute__((visibility("default")))
#endif

namespace SDK {
class AFGCharacterPlayer;  // an engine object; its layout is in host/engine_layout.h
}

namespace SML {

namespace Objects {
// Hooked engine classes; the module only passes pointers to them along.
class AFGPlayerController {
public:
    struct BeginPlay;
};
class PlayerInput {
public:
    struct InputKey;
};
class UWorld {
public:
    struct Tick;
};

struct FKey {
    const char* keyName = nullptr;
};
enum class InputEvent : std::uint8_t { Pressed, Released, Repeat, DoubleClick, Axis };
enum class ELevelTick : std::uint8_t { TimeOnly, ViewportsOnly, All, PauseTick };
}  // namespace Objects

namespace Mod {

class SML_API Mod {
public:
    struct Info {
        std::string loaderVersion;
        std::string name;
        std::string version;
        std::string description;
        std::string authors;
        std::vector<std::string> dependencies;
    };

    explicit Mod(const Info& info);
    Mod(const Mod&) = delete;
    Mod& operator=(const Mod&) = delete;

    // Slot order matters to the loader: setup, secondStep, destructor.
    virtual void setup();
    virtual void secondStep();
    virtual ~Mod();

    const Info& info() const { return info_; }

private:
    Info info_;
};

namespace Functions {
struct ModReturns {
    bool useOriginalFunction = true;
};

SML_API SDK::AFGCharacterPlayer* getPlayerCharacter();
}  // namespace Functions

}  // namespace Mod

template <typename Hook>
class HookInvoker;

template <>
class SML_API HookInvoker<Objects::AFGPlayerController::BeginPlay> {
public:
    using Handler = std::function<void(Mod::Functions::ModReturns*, Objects::AFGPlayerController*)>;
    static void subscribe(Handler handler);
};

template <>
class SML_API HookInvoker<Objects::PlayerInput::InputKey> {
public:
    using Handler = std::function<bool(Mod::Functions::ModReturns*, Objects::PlayerInput*,
                                       Objects::FKey, Objects::InputEvent, float, bool)>;
    static void subscribe(Handler handler);
};

template <>
class SML_API HookInvoker<Objects::UWorld::Tick> {
public:
    using Handler = std::function<void(Mod::Functions::ModReturns*, Objects::UWorld*,
                                       Objects::ELevelTick, float)>;
    static void subscribe(Handler handler);
};

namespace Utility {
enum class LogType : int { Info = 0, Warning = 1, Error = 2, ModMessage = 3 };

enum class ConsoleColor : int {
    Black = 0,
    DarkBlue = 1,
    DarkGreen = 2,
    DarkCyan = 3,
    DarkRed = 4,
    DarkMagenta = 5,
    DarkYellow = 6,
    Gray = 7,
    DarkGray = 8,
    Blue = 9,
    Green = 10,
    Cyan = 11,
    Red = 12,
    Magenta = 13,
    Yellow = 14,
    White = 15,
};

SML_API void writeHeader(std::string header, LogType type);
SML_API void setConsoleColor(ConsoleColor color);
SML_API void log(LogType type);
SML_API extern std::ofstream logFile;
}  // namespace Utility

}  // namespace SML

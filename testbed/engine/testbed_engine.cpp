// The engine as a whole: one at a time, set up as a fresh game has it (image, tables, core
// classes and packages), then the character, fillers and functions its options ask for.
#include "testbed/engine/testbed_engine.h"

#include <cstdio>
#include <cstdlib>

#include "testbed/engine/engine_internal.h"

namespace testbed {

namespace detail {

void fail(const char* message) {
    std::fprintf(stderr, "testbed engine: %s\n", message);
    std::fflush(stderr);
    std::abort();
}

}  // namespace detail

namespace {
TestbedEngine* currentEngine = nullptr;
}

TestbedEngine::TestbedEngine(const EngineOptions& options) {
    if (currentEngine != nullptr) fail("only one engine at a time");
    currentEngine = this;
    setUpImage();
    setUpTables();

    buildCoreObjects();
    if (options.withCharacter) spawnCharacter();
    addFillers(options.fillerObjects);

    EngineObject* functionClass = coreObject("Function");
    if (options.withSetActorScale3D) {
        setActorScale3D_ = addObject(functionClass, "SetActorScale3D", 0, coreObject("Actor"),
                                     kFunctionObjectSize);
        writeField(setActorScale3D_, layout::kPreservedWord, kInitialPreservedWord);
    }
    if (options.withIsMovingOnGround) {
        isMovingOnGround_ = addObject(functionClass, "IsMovingOnGround", 0,
                                      coreObject("NavMovementComponent"), kFunctionObjectSize);
        writeField(isMovingOnGround_, layout::kPreservedWord, kInitialPreservedWord + 1);
    }
}

TestbedEngine::~TestbedEngine() {
    releaseCharacter();
    tearDownImage();
    currentEngine = nullptr;
}

TestbedEngine* TestbedEngine::current() {
    return currentEngine;
}

// ---------------------------------------------------------------------------------------
// What every engine holds

EngineObject* TestbedEngine::addCore(std::string_view classText, std::string_view name,
                                     EngineObject* outer) {
    EngineObject* object = addObject(coreObject(classText), name, 0, outer);
    coreObjects_.emplace(std::string(name), object);
    return object;
}

void TestbedEngine::buildCoreObjects() {
    // "Class" is its own class; "Package" and the core package follow, then the outers are
    // filled in once they exist.
    EngineObject* classClass = addObject(nullptr, "Class");
    writeField(classClass, layout::kClassObject, classClass);
    coreObjects_.emplace("Class", classClass);
    EngineObject* packageClass = addCore("Class", "Package", nullptr);
    EngineObject* coreUObject = addCore("Package", "/Script/CoreUObject", nullptr);
    writeField(classClass, layout::kOuter, coreUObject);
    writeField(packageClass, layout::kOuter, coreUObject);
    addCore("Class", "Object", coreUObject);
    addCore("Class", "Function", coreUObject);

    EngineObject* engine = addCore("Package", "/Script/Engine", nullptr);
    for (const char* name : {"Actor", "Pawn", "Character", "Level", "NavMovementComponent",
                             "CharacterMovementComponent"}) {
        addCore("Class", name, engine);
    }
    EngineObject* game = addCore("Package", "/Script/TestbedGame", nullptr);
    addCore("Class", "TestbedCharacter", game);
    EngineObject* map = addCore("Package", "/Game/Maps/TestMap", nullptr);
    addCore("Level", "PersistentLevel", map);
}

EngineObject* TestbedEngine::coreObject(std::string_view text) const {
    auto found = coreObjects_.find(text);
    return found == coreObjects_.end() ? nullptr : found->second;
}

void TestbedEngine::addFillers(std::size_t count) {
    if (count == 0) return;
    // Enough variety to look like a game: many names, each used a few times with numbers,
    // a few dozen classes, a thousand packages, and every other object inside the previous.
    constexpr std::size_t kClasses = 61;
    constexpr std::size_t kPackages = 1024;
    EngineObject* fillerPackage = addCore("Package", "/Script/Filler", nullptr);
    std::vector<EngineObject*> classes;
    for (std::size_t i = 0; i < kClasses; ++i) {
        classes.push_back(addObject(coreObject("Class"), "FillerComponent" + std::to_string(i), 0,
                                    fillerPackage));
    }
    std::vector<EngineObject*> packages;
    for (std::size_t i = 0; i < kPackages; ++i) {
        packages.push_back(
            addObject(coreObject("Package"),
                      "/Game/Filler/Area" + std::to_string(i % 16) + "/Pkg" + std::to_string(i)));
    }
    const std::size_t distinctNames = count / 4 + 1;
    std::vector<std::int32_t> names;
    names.reserve(distinctNames);
    for (std::size_t i = 0; i < distinctNames; ++i) {
        names.push_back(appendName("FillerObject" + std::to_string(i)));
    }
    EngineObject* previous = nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        EngineObject* outer = (i % 2 == 1) ? previous : packages[i % kPackages];
        previous = addObjectWithNameIndex(classes[i % kClasses], names[i % distinctNames],
                                          static_cast<std::int32_t>(i / distinctNames), outer);
    }
}

}  // namespace testbed

// Engine memory as the module sees it in the game: a chunked name table, a chunked object
// table, objects with classes and outers, the two reflected functions, the player character
// and its movement component, and an image whose code refers to the tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/engine_layout.h"
#include "testbed/engine/engine_image.h"

namespace testbed {

struct EngineOptions {
    bool withSetActorScale3D = true;
    bool withIsMovingOnGround = true;
    bool withCharacter = true;
    // Placed after the core objects and the first character, before the two functions.
    std::size_t fillerObjects = 0;
};

// One instance per process at a time: its invokeFunction finds it through a process-wide
// pointer, and on Windows its tables sit at fixed places of the executable's image.
class TestbedEngine {
  public:
    static constexpr std::size_t kObjectSize = 0x28;
    static constexpr std::size_t kFunctionObjectSize = 0xA8;
    static constexpr std::size_t kCharacterSize = 0x398;
    static constexpr std::size_t kMovementComponentSize = 0x250;
    static constexpr float kDefaultWalkSpeed = 600.0f;
    static constexpr std::uint32_t kInitialPreservedWord = 0x5EED0A0Au;
    // What a call does to the 32-bit words either side of the preserved word (XORed in).
    static constexpr std::uint32_t kNeighbourChange = 0x3C3C3C3Cu;

    explicit TestbedEngine(const EngineOptions& options = {});
    ~TestbedEngine();
    TestbedEngine(const TestbedEngine&) = delete;
    TestbedEngine& operator=(const TestbedEngine&) = delete;

    static TestbedEngine* current();

    // The image: on Linux a mapped buffer that installAsMainImage hands to the Win32
    // stand-in; on Windows the executable's own image (installAsMainImage does nothing).
    std::uint8_t* imageBase() const;
    std::uint32_t imageSize() const;
    void installAsMainImage();
    const std::uint8_t* nameTableCode() const;
    const std::uint8_t* objectTableCode() const;
    // The image's variable that holds the name table's address.
    void* nameTableVariable() const;

    host::EngineNameTable* nameTable() const;
    host::EngineObjectTable* objectTable() const;

    // The player character and its movement component.
    host::EngineObject* character() const { return character_; }
    host::EngineObject* movementComponent() const;
    host::EngineObject* spawnCharacter();  // replaces any live one
    void destroyCharacter();               // frees its memory, so a later touch is caught
    void setMovementComponentPointer(host::EngineObject* component);

    struct Vec3 {
        float x, y, z;
    };
    Vec3 actorScale() const { return actorScale_; }
    void setOnGround(bool onGround) { groundResult_ = onGround ? 1 : 0; }
    bool onGround() const { return groundResult_ != 0; }
    // The raw byte IsMovingOnGround writes.
    void setGroundResultByte(std::uint8_t value) { groundResult_ = value; }
    float field(std::size_t offset) const;
    void setField(std::size_t offset, float value);
    void setVelocity(float x, float y, float z);
    float speed() const;

    // What the reflected calls saw.
    int setActorScaleCalls() const { return setActorScaleCalls_; }
    int isMovingOnGroundCalls() const { return isMovingOnGroundCalls_; }
    int unknownFunctionCalls() const { return unknownFunctionCalls_; }
    host::EngineObject* lastCallTarget() const { return lastCallTarget_; }
    Vec3 lastScaleBlock() const { return lastScaleBlock_; }
    std::uint32_t preservedWordAtLastCall() const { return preservedWordAtLastCall_; }
    // The movement component's float at `offset` as the last ground query found it.
    float fieldAtLastGroundQuery(std::size_t offset) const;

    host::EngineObject* setActorScale3DFunction() const { return setActorScale3D_; }
    host::EngineObject* isMovingOnGroundFunction() const { return isMovingOnGround_; }
    // Core classes and packages by their entry text ("Class", "Function", "/Script/Engine"...).
    host::EngineObject* coreObject(std::string_view text) const;

    // Building blocks. Names: `internName` reuses an entry of the same text, `appendName`
    // always adds one; `clearNameEntry` leaves a null entry behind.
    std::int32_t internName(std::string_view text);
    std::int32_t appendName(std::string_view text);
    void clearNameEntry(std::int32_t index);
    std::int32_t nameCount() const { return nameCount_; }
    // Leaves a chunk's slot empty, as the engine may; the names in that chunk are gone.
    void emptyNameChunkSlot(std::size_t chunkNumber);

    // A new object of `size` bytes (header included), appended to the object table.
    host::EngineObject* addObject(host::EngineObject* classObject, std::string_view name,
                                  std::int32_t number = 0, host::EngineObject* outer = nullptr,
                                  std::size_t size = kObjectSize);
    host::EngineObject* addObjectWithNameIndex(host::EngineObject* classObject,
                                               std::int32_t nameIndex, std::int32_t number,
                                               host::EngineObject* outer,
                                               std::size_t size = kObjectSize);
    void appendNullEntry();
    void addFillers(std::size_t count);
    std::int32_t objectCount() const;
    void setObjectCount(std::int32_t count);  // raw, for tests
    host::EngineObject* objectAt(std::int32_t index) const;
    void setObjectAt(std::int32_t index, host::EngineObject* object);

  private:
    std::uint8_t* allocateObjectMemory(std::size_t size);
    std::uint8_t* allocateNameMemory(std::size_t size);
    void initialiseObject(std::uint8_t* memory, host::EngineObject* classObject,
                          std::int32_t nameIndex, std::int32_t number, host::EngineObject* outer);
    std::int32_t appendEntry(host::EngineObject* object);
    void setUpImage();
    void tearDownImage();
    void setUpTables();
    void buildCoreObjects();
    host::EngineObject* addCore(std::string_view classText, std::string_view name,
                                host::EngineObject* outer);
    void releaseCharacter();
    static void invokeFunction(host::EngineObject* target, host::EngineObject* function,
                               void* parameters);
    void invoke(host::EngineObject* target, host::EngineObject* function, void* parameters);

    std::uint8_t* image_ = nullptr;
    std::size_t imageSize_ = 0;
    const std::uint8_t* nameTableCode_ = nullptr;
    const std::uint8_t* objectTableCode_ = nullptr;
    std::uint8_t* nameVariable_ = nullptr;
    std::uint8_t* objectTableStructure_ = nullptr;

    std::unique_ptr<void*[]> nameChunkArray_;
    std::unique_ptr<void*[]> objectChunkArray_;
    std::vector<std::unique_ptr<std::uint8_t[]>> chunks_;
    std::vector<std::unique_ptr<std::uint8_t[]>> arenas_;
    std::uint8_t* arenaCursor_ = nullptr;
    std::size_t arenaLeft_ = 0;
    std::int32_t nameCount_ = 0;
    std::map<std::string, std::int32_t, std::less<>> internedNames_;
    std::map<std::string, host::EngineObject*, std::less<>> coreObjects_;

    host::EngineObject* setActorScale3D_ = nullptr;
    host::EngineObject* isMovingOnGround_ = nullptr;
    host::EngineObject* character_ = nullptr;
    host::EngineObject* characterComponent_ = nullptr;
    std::int32_t characterIndex_ = -1;
    std::int32_t componentIndex_ = -1;
    int charactersSpawned_ = 0;

    Vec3 actorScale_{1.0f, 1.0f, 1.0f};
    Vec3 lastScaleBlock_{0.0f, 0.0f, 0.0f};
    std::uint8_t groundResult_ = 1;
    int setActorScaleCalls_ = 0;
    int isMovingOnGroundCalls_ = 0;
    int unknownFunctionCalls_ = 0;
    host::EngineObject* lastCallTarget_ = nullptr;
    std::uint32_t preservedWordAtLastCall_ = 0;
    std::vector<std::uint8_t> componentAtLastGroundQuery_;
    // Reflected calls may come from several threads at once.
    mutable std::mutex invokeMutex_;
};

}  // namespace testbed

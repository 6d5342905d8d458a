// The player character with its movement component, and the reflected functions the module
// calls on them.
#include <cmath>
#include <iterator>

#include "testbed/engine/engine_internal.h"
#include "testbed/engine/testbed_engine.h"

namespace testbed {

// ---------------------------------------------------------------------------------------
// The player character

namespace {
// One value per entry of layout::kMovementFields, in its order; distinct, so that a field
// written to the wrong place shows.
constexpr float kDefaultValues[] = {
    45.0f, 2048.0f, 420.0f, 300.0f, TestbedEngine::kDefaultWalkSpeed, 240.0f, 980.0f, 0.35f,
};
static_assert(std::size(kDefaultValues) == std::size(layout::kMovementFields));
static_assert([] {
    for (std::size_t i = 0; i < std::size(kDefaultValues); ++i) {
        if (layout::kMovementFields[i].offset == layout::kWalkingSpeed) {
            return kDefaultValues[i] == TestbedEngine::kDefaultWalkSpeed;
        }
    }
    return false;
}());
}  // namespace

EngineObject* TestbedEngine::spawnCharacter() {
    releaseCharacter();
    ++charactersSpawned_;

    auto* characterMemory = new std::uint8_t[kCharacterSize]();
    initialiseObject(characterMemory, coreObject("TestbedCharacter"),
                     internName("TestbedCharacter"), charactersSpawned_,
                     coreObject("PersistentLevel"));
    character_ = reinterpret_cast<EngineObject*>(characterMemory);

    auto* componentMemory = new std::uint8_t[kMovementComponentSize]();
    initialiseObject(componentMemory, coreObject("CharacterMovementComponent"),
                     internName("CharMoveComp"), 0, character_);
    characterComponent_ = reinterpret_cast<EngineObject*>(componentMemory);
    for (std::size_t i = 0; i < std::size(kDefaultValues); ++i) {
        writeField(componentMemory, layout::kMovementFields[i].offset, kDefaultValues[i]);
    }

    writeField(characterMemory, layout::kMovementComponent, characterComponent_);
    characterIndex_ = appendEntry(character_);
    componentIndex_ = appendEntry(characterComponent_);
    actorScale_ = {1.0f, 1.0f, 1.0f};
    return character_;
}

// Empties the two table entries without removing them: the object count stays, and the indices of
// all other objects remain valid. Does nothing without a character, so it may be called twice.
void TestbedEngine::releaseCharacter() {
    if (character_ == nullptr) return;
    // The engine drops its entries before the memory goes.
    setObjectAt(characterIndex_, nullptr);
    setObjectAt(componentIndex_, nullptr);
    delete[] reinterpret_cast<std::uint8_t*>(characterComponent_);
    delete[] reinterpret_cast<std::uint8_t*>(character_);
    character_ = nullptr;
    characterComponent_ = nullptr;
    // An index of -1 makes setObjectAt fail instead of clearing some other object's entry.
    characterIndex_ = componentIndex_ = -1;
}

void TestbedEngine::destroyCharacter() {
    releaseCharacter();
}

// Reads the pointer stored in the character, so it returns whatever setMovementComponentPointer
// put there, null included.
EngineObject* TestbedEngine::movementComponent() const {
    if (character_ == nullptr) return nullptr;
    return readField<EngineObject*>(character_, layout::kMovementComponent);
}

// Changes only what the character points to. characterComponent_ still owns the spawned component,
// which field and setField go on using and releaseCharacter frees.
void TestbedEngine::setMovementComponentPointer(EngineObject* component) {
    if (character_ == nullptr) fail("no character");
    writeField(character_, layout::kMovementComponent, component);
}

float TestbedEngine::field(std::size_t offset) const {
    if (characterComponent_ == nullptr) fail("no movement component");
    return readField<float>(characterComponent_, offset);
}

void TestbedEngine::setField(std::size_t offset, float value) {
    if (characterComponent_ == nullptr) fail("no movement component");
    writeField(characterComponent_, offset, value);
}

// Reads from the copy that invoke took at the latest ground query on the component, not from the
// live component. Before such a query the copy is empty and any offset fails.
float TestbedEngine::fieldAtLastGroundQuery(std::size_t offset) const {
    std::lock_guard lock(invokeMutex_);
    if (componentAtLastGroundQuery_.size() < offset + sizeof(float)) fail("no ground query seen");
    return readField<float>(componentAtLastGroundQuery_.data(), offset);
}

void TestbedEngine::setVelocity(float x, float y, float z) {
    setField(layout::kVelocityX, x);
    setField(layout::kVelocityY, y);
    setField(layout::kVelocityZ, z);
}

float TestbedEngine::speed() const {
    const float x = field(layout::kVelocityX);
    const float y = field(layout::kVelocityY);
    const float z = field(layout::kVelocityZ);
    return std::sqrt(x * x + y * y + z * z);
}

// ---------------------------------------------------------------------------------------
// Reflected calls

void TestbedEngine::invokeFunction(EngineObject* target, EngineObject* function, void* parameters) {
    // The virtual slot holds a plain function without an instance, so the engine has to be looked
    // up here.
    TestbedEngine* engine = current();
    if (engine == nullptr) fail("invokeFunction without an engine");
    engine->invoke(target, function, parameters);
}

void TestbedEngine::invoke(EngineObject* target, EngineObject* function, void* parameters) {
    // Held for the whole call: calls from several threads run one after another, and
    // fieldAtLastGroundQuery cannot see a half-written copy.
    std::lock_guard lock(invokeMutex_);
    lastCallTarget_ = target;
    // The engine uses the word for its own book-keeping during a call.
    preservedWordAtLastCall_ = readField<std::uint32_t>(function, layout::kPreservedWord);
    // The XOR changes the word whatever it held, and nothing here puts it back. A caller that does
    // not restore it leaves the change behind, and a second call would flip it back.
    writeField(function, layout::kPreservedWord, preservedWordAtLastCall_ ^ 0xA5A5A5A5u);
    // Its neighbours are the engine's to change, and they keep what the call leaves there.
    for (std::size_t neighbour : {layout::kPreservedWord - 4, layout::kPreservedWord + 4}) {
        writeField(function, neighbour,
                   readField<std::uint32_t>(function, neighbour) ^ kNeighbourChange);
    }

    if (function == setActorScale3D_ && setActorScale3D_ != nullptr) {
        ++setActorScaleCalls_;
        // The parameter block is three packed floats, x, y and z at bytes 0, 4 and 8.
        lastScaleBlock_ = {readField<float>(parameters, 0), readField<float>(parameters, 4),
                           readField<float>(parameters, 8)};
        // The block is recorded for any target, but only a call on the current character changes
        // its scale.
        if (target == character_) actorScale_ = lastScaleBlock_;
    } else if (function == isMovingOnGround_ && isMovingOnGround_ != nullptr) {
        ++isMovingOnGroundCalls_;
        // Copies the whole component while the query runs, so its fields at that moment can still
        // be read after later writes to the live one.
        if (target == characterComponent_) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(target);
            componentAtLastGroundQuery_.assign(bytes, bytes + kMovementComponentSize);
        }
        // The answer goes back through the parameter block, as one byte at its start.
        writeField<std::uint8_t>(parameters, 0, groundResult_);
    } else {
        ++unknownFunctionCalls_;
    }
}

}  // namespace testbed

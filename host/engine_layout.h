// The engine memory this module works on in place. Engine memory is read and written only
// through these offsets and accessors; the module never owns an engine object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace host {

// Opaque engine types: only their addresses are handled.
struct EngineObject;
struct EngineObjectTable;
struct EngineNameTable;

namespace layout {

// EngineObject header.
inline constexpr std::size_t kVTable = 0x00;
inline constexpr std::size_t kClassObject = 0x10;
inline constexpr std::size_t kNameIndex = 0x18;
inline constexpr std::size_t kNameNumber = 0x1C;
inline constexpr std::size_t kOuter = 0x20;
inline constexpr std::size_t kInvokeFunctionSlot = 64;

// Function objects.
inline constexpr std::size_t kPreservedWord = 0xA0;

// EngineObjectTable.
inline constexpr std::size_t kObjectChunks = 0x10;
inline constexpr std::size_t kObjectCount = 0x24;
inline constexpr std::int64_t kObjectsPerChunk = 65536;
inline constexpr std::size_t kObjectEntrySize = 24;

// EngineNameTable.
inline constexpr std::int64_t kNamesPerChunk = 0x4000;
inline constexpr std::size_t kNameText = 16;

// Player character and its movement component.
inline constexpr std::size_t kMovementComponent = 0x390;
inline constexpr std::size_t kVelocityX = 0x104;
inline constexpr std::size_t kVelocityY = 0x108;
inline constexpr std::size_t kVelocityZ = 0x10C;

// The eight movement values the module scales, in the order it captures them and writes
// them back; the order is observable, since the ground query in the middle of the writes
// sees the first four already scaled. Each is named after its offset in hex. This list is
// the one home of the fields: the table below, the module's saved values and whatever
// stands in for the engine are all made from it.
//   FIELD(hex offset, role)
#define HOST_MOVEMENT_FIELDS(FIELD) \
    FIELD(1EC, Scaled)              \
    FIELD(248, Scaled)              \
    FIELD(19C, Scaled)              \
    FIELD(1E4, Scaled)              \
    FIELD(1DC, WalkingSpeed)        \
    FIELD(1E0, Scaled)              \
    FIELD(1A0, Scaled)              \
    FIELD(198, Scaled)

enum class MovementRole {
    Scaled,        // the captured value times the size
    WalkingSpeed,  // the same, then times the sprint factor; the character walks at it
};

struct MovementField {
    std::size_t offset;
    const char* name;  // the offset in hex, as the fields are named
    MovementRole role;
};

#define HOST_MOVEMENT_FIELD_ENTRY(hex, role) {0x##hex, #hex, MovementRole::role},
inline constexpr MovementField kMovementFields[] = {
    HOST_MOVEMENT_FIELDS(HOST_MOVEMENT_FIELD_ENTRY)};
#undef HOST_MOVEMENT_FIELD_ENTRY

// The one field of a role, or kNoField when none or several hold it.
inline constexpr std::size_t kNoField = ~std::size_t{0};
consteval std::size_t offsetOfRole(MovementRole role) {
    std::size_t found = kNoField;
    int seen = 0;
    for (const auto& field : kMovementFields) {
        if (field.role == role) found = field.offset, ++seen;
    }
    return seen == 1 ? found : kNoField;
}

inline constexpr std::size_t kWalkingSpeed = offsetOfRole(MovementRole::WalkingSpeed);
static_assert(kWalkingSpeed != kNoField, "one field is the walking speed");

}  // namespace layout

// invokeFunction(target, function, parameters): a virtual member of the target, so the
// target travels as the first argument on both x86-64 calling conventions.
using InvokeFunction = void (*)(EngineObject* target, EngineObject* function, void* parameters);

// Unaligned-safe field access; engine memory is not ours to assume anything about.
template <typename T>
inline T readField(const void* base, std::size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const unsigned char*>(base) + offset, sizeof(T));
    return value;
}

template <typename T>
inline void writeField(void* base, std::size_t offset, const T& value) {
    std::memcpy(static_cast<unsigned char*>(base) + offset, &value, sizeof(T));
}

}  // namespace host

// The engine memory this module works on in place. Engine memory is read and written only
// through these offsets and accessors; the module never owns an engine object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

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
inline constexpr std::size_t kField1EC = 0x1EC;
inline constexpr std::size_t kField248 = 0x248;
inline constexpr std::size_t kField19C = 0x19C;
inline constexpr std::size_t kField1E4 = 0x1E4;
inline constexpr std::size_t kField1DC = 0x1DC;
inline constexpr std::size_t kField1E0 = 0x1E0;
inline constexpr std::size_t kField1A0 = 0x1A0;
inline constexpr std::size_t kField198 = 0x198;

// The eight movement values the module scales, in the order it captures them and writes
// them back; the order is observable, since the ground query in the middle of the writes
// sees the first four already scaled.
struct MovementField {
    std::size_t offset;
    const char* name;  // the offset in hex, as the fields are named
};
inline constexpr MovementField kMovementFields[] = {
    {kField1EC, "1EC"}, {kField248, "248"}, {kField19C, "19C"}, {kField1E4, "1E4"},
    {kField1DC, "1DC"}, {kField1E0, "1E0"}, {kField1A0, "1A0"}, {kField198, "198"},
};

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

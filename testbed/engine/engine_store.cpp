// The name and object store: the chunked tables the module reads, the memory behind names and
// objects, and the object header every object starts with.
#include <cstring>

#include "testbed/engine/engine_internal.h"
#include "testbed/engine/testbed_engine.h"

namespace testbed {

namespace {

// The chunk array has no length the module could read: it holds a slot for every chunk a
// 32-bit name index can reach, and the module trusts the engine's indices to name slots.
constexpr std::size_t kNameChunkCapacity =
    (std::size_t{1} << 31) / static_cast<std::size_t>(layout::kNamesPerChunk);
constexpr std::size_t kObjectChunkCapacity = 512;
// A name chunk is an array of 8-byte pointers, one to each name entry.
constexpr std::size_t kNameChunkBytes = static_cast<std::size_t>(layout::kNamesPerChunk) * 8;
constexpr std::size_t kObjectChunkBytes =
    static_cast<std::size_t>(layout::kObjectsPerChunk) * layout::kObjectEntrySize;
constexpr std::size_t kArenaBytes = std::size_t{4} << 20;
// Leaves seven slots after the invoke slot, so that a call slightly past it also reaches
// unexpectedVirtualCall.
constexpr std::size_t kVirtualTableSlots = layout::kInvokeFunctionSlot + 8;

// Any other virtual slot is a call the module never makes.
void unexpectedVirtualCall(EngineObject*, EngineObject*, void*) {
    fail("the module called a virtual slot other than invokeFunction");
}

// A hand-made virtual table: each object's header points at the first slot, as a compiler-made
// object's would.
struct VirtualTable {
    host::InvokeFunction slots[kVirtualTableSlots];
};

// Built on the first call and shared by all objects afterwards. The function given in that first
// call stays in the table; later arguments have no effect.
const VirtualTable& virtualTable(host::InvokeFunction invoke) {
    static const VirtualTable table = [invoke] {
        VirtualTable built{};
        for (auto& slot : built.slots) slot = unexpectedVirtualCall;
        built.slots[layout::kInvokeFunctionSlot] = invoke;
        return built;
    }();
    return table;
}

// Finds the chunk that holds an entry. It checks that the chunk exists, not that the index is
// below the object count, because appendEntry writes an entry before it raises the count.
void* entryChunk(void* const* chunkArray, std::int32_t index) {
    // Division rounds toward zero, so without this test -1 would pass as chunk 0 with an offset
    // before its start.
    if (index < 0) fail("no such object entry");
    const auto chunkNumber = static_cast<std::size_t>(index / layout::kObjectsPerChunk);
    if (chunkNumber >= kObjectChunkCapacity || chunkArray[chunkNumber] == nullptr) {
        fail("no such object entry");
    }
    return chunkArray[chunkNumber];
}

std::size_t entryOffset(std::int32_t index) {
    return static_cast<std::size_t>(index % layout::kObjectsPerChunk) * layout::kObjectEntrySize;
}

}  // namespace

// Needs the image set up first, since both tables are anchored in its memory. The chunk arrays
// start out all null, and a null slot means that the chunk has not been made yet.
void TestbedEngine::setUpTables() {
    nameChunkArray_ = std::make_unique<void*[]>(kNameChunkCapacity);
    objectChunkArray_ = std::make_unique<void*[]>(kObjectChunkCapacity);
    writeField<void*>(nameVariable_, 0, nameChunkArray_.get());
    writeField<void*>(objectTableStructure_, layout::kObjectChunks, objectChunkArray_.get());
    writeField<std::int32_t>(objectTableStructure_, layout::kObjectCount, 0);
}

std::uint8_t* TestbedEngine::allocateNameMemory(std::size_t size) {
    return allocateObjectMemory(size);
}

// Hands out zero-filled memory by moving a cursor through 4 MiB arenas. Single blocks are never
// given back; they last as long as their arena.
std::uint8_t* TestbedEngine::allocateObjectMemory(std::size_t size) {
    // Rounds up to a multiple of 16: 20 becomes 32, and 32 stays 32.
    size = (size + 15) & ~std::size_t{15};
    if (size > kArenaBytes) fail("object too large");
    // What is left of the current arena is abandoned, not kept for smaller requests.
    if (size > arenaLeft_) {
        arenas_.push_back(std::make_unique<std::uint8_t[]>(kArenaBytes));
        arenaCursor_ = arenas_.back().get();
        arenaLeft_ = kArenaBytes;
    }
    std::uint8_t* memory = arenaCursor_;
    arenaCursor_ += size;
    arenaLeft_ -= size;
    return memory;
}

// ---------------------------------------------------------------------------------------
// Names

std::int32_t TestbedEngine::appendName(std::string_view text) {
    // Takes the next index even if the text is already in the table, and does not tell
    // internedNames_. This is how duplicate names come about; internName avoids them.
    const std::int32_t index = nameCount_;
    const auto chunkNumber = static_cast<std::size_t>(index / layout::kNamesPerChunk);
    if (chunkNumber >= kNameChunkCapacity) fail("name table full");
    if (nameChunkArray_[chunkNumber] == nullptr) {
        chunks_.push_back(std::make_unique<std::uint8_t[]>(kNameChunkBytes));
        nameChunkArray_[chunkNumber] = chunks_.back().get();
    }
    std::uint8_t* entry = allocateNameMemory(layout::kNameText + text.size() + 1);
    // An entry holds its own index at byte 0, the text length at byte 4 and the zero-terminated
    // text from kNameText on.
    writeField<std::int32_t>(entry, 0, index);
    writeField<std::int32_t>(entry, 4, static_cast<std::int32_t>(text.size()));
    std::memcpy(entry + layout::kNameText, text.data(), text.size());
    entry[layout::kNameText + text.size()] = 0;
    // The slot is filled only once the entry is complete.
    writeField<void*>(nameChunkArray_[chunkNumber],
                      static_cast<std::size_t>(index % layout::kNamesPerChunk) * 8, entry);
    ++nameCount_;
    return index;
}

// Returns the same index for the same text, as long as clearNameEntry has not removed it. Names
// added directly through appendName are not found here and get a second entry.
std::int32_t TestbedEngine::internName(std::string_view text) {
    auto found = internedNames_.find(text);
    if (found != internedNames_.end()) return found->second;
    const std::int32_t index = appendName(text);
    internedNames_.emplace(std::string(text), index);
    return index;
}

void TestbedEngine::emptyNameChunkSlot(std::size_t chunkNumber) {
    if (chunkNumber >= kNameChunkCapacity) fail("no such chunk slot");
    // Only the slot is emptied; chunks_ still owns the memory. If a later name falls into this
    // chunk, appendName makes a new one in which the earlier entries are null.
    nameChunkArray_[chunkNumber] = nullptr;
}

// Leaves a hole: nameCount_ stays, so the index is not used again.
void TestbedEngine::clearNameEntry(std::int32_t index) {
    if (index < 0 || index >= nameCount_) fail("no such name entry");
    void* chunk = nameChunkArray_[static_cast<std::size_t>(index / layout::kNamesPerChunk)];
    writeField<void*>(chunk, static_cast<std::size_t>(index % layout::kNamesPerChunk) * 8, nullptr);
    // The map is keyed by text, so the index has to be searched for. Forgetting it makes the next
    // internName of that text add a new entry instead of returning the emptied one.
    for (auto it = internedNames_.begin(); it != internedNames_.end(); ++it) {
        if (it->second == index) {
            internedNames_.erase(it);
            break;
        }
    }
}

// ---------------------------------------------------------------------------------------
// Objects

void TestbedEngine::initialiseObject(std::uint8_t* memory, EngineObject* classObject,
                                     std::int32_t nameIndex, std::int32_t number,
                                     EngineObject* outer) {
    writeField<const void*>(memory, layout::kVTable, &virtualTable(&invokeFunction));
    writeField(memory, layout::kClassObject, classObject);
    writeField(memory, layout::kNameIndex, nameIndex);
    writeField(memory, layout::kNameNumber, number);
    writeField(memory, layout::kOuter, outer);
}

EngineObject* TestbedEngine::addObject(EngineObject* classObject, std::string_view name,
                                       std::int32_t number, EngineObject* outer, std::size_t size) {
    return addObjectWithNameIndex(classObject, internName(name), number, outer, size);
}

// The name index is stored unchecked, so an object can also carry the index of a cleared or absent
// name.
EngineObject* TestbedEngine::addObjectWithNameIndex(EngineObject* classObject,
                                                    std::int32_t nameIndex, std::int32_t number,
                                                    EngineObject* outer, std::size_t size) {
    // initialiseObject writes the full header, which would run past a smaller block.
    if (size < kObjectSize) fail("an object is at least its header");
    std::uint8_t* memory = allocateObjectMemory(size);
    initialiseObject(memory, classObject, nameIndex, number, outer);
    auto* object = reinterpret_cast<EngineObject*>(memory);
    appendEntry(object);
    return object;
}

std::int32_t TestbedEngine::appendEntry(EngineObject* object) {
    // The position comes from the count in the table itself, so setObjectCount also moves where
    // the next object goes.
    const std::int32_t index = objectCount();
    const auto chunkNumber = static_cast<std::size_t>(index / layout::kObjectsPerChunk);
    if (chunkNumber >= kObjectChunkCapacity) fail("object table full");
    if (objectChunkArray_[chunkNumber] == nullptr) {
        chunks_.push_back(std::make_unique<std::uint8_t[]>(kObjectChunkBytes));
        objectChunkArray_[chunkNumber] = chunks_.back().get();
    }
    setObjectAt(index, object);
    // Raised after the entry is written, so each index below the count already has its entry.
    writeField<std::int32_t>(objectTableStructure_, layout::kObjectCount, index + 1);
    return index;
}

void TestbedEngine::appendNullEntry() {
    appendEntry(nullptr);
}

std::int32_t TestbedEngine::objectCount() const {
    return readField<std::int32_t>(objectTableStructure_, layout::kObjectCount);
}

// Changes the number alone and leaves the entries in place. With 10 objects and the count set to
// 4, the next append overwrites entry 4.
void TestbedEngine::setObjectCount(std::int32_t count) {
    writeField(objectTableStructure_, layout::kObjectCount, count);
}

EngineObject* TestbedEngine::objectAt(std::int32_t index) const {
    return readField<EngineObject*>(entryChunk(objectChunkArray_.get(), index), entryOffset(index));
}

// Writes only the object pointer; the other bytes of the entry keep their values.
void TestbedEngine::setObjectAt(std::int32_t index, EngineObject* object) {
    writeField(entryChunk(objectChunkArray_.get(), index), entryOffset(index), object);
}

}  // namespace testbed

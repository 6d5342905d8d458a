#include "testbed/engine/testbed_engine.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/win32.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>

#include "testbed/win32/win32_standin.h"
#endif

namespace testbed {

namespace layout = host::layout;
using host::EngineObject;
using host::readField;
using host::writeField;

namespace {

[[noreturn]] void fail(const char* message) {
    std::fprintf(stderr, "testbed engine: %s\n", message);
    std::fflush(stderr);
    std::abort();
}

// The chunk array has no length the module could read: it holds a slot for every chunk a
// 32-bit name index can reach, and the module trusts the engine's indices to name slots.
constexpr std::size_t kNameChunkCapacity =
    (std::size_t{1} << 31) / static_cast<std::size_t>(layout::kNamesPerChunk);
constexpr std::size_t kObjectChunkCapacity = 512;
constexpr std::size_t kNameChunkBytes = static_cast<std::size_t>(layout::kNamesPerChunk) * 8;
constexpr std::size_t kObjectChunkBytes =
    static_cast<std::size_t>(layout::kObjectsPerChunk) * layout::kObjectEntrySize;
constexpr std::size_t kArenaBytes = std::size_t{4} << 20;
constexpr std::size_t kVirtualTableSlots = layout::kInvokeFunctionSlot + 8;

TestbedEngine* currentEngine = nullptr;

// Any other virtual slot is a call the module never makes.
void unexpectedVirtualCall(EngineObject*, EngineObject*, void*) {
    fail("the module called a virtual slot other than invokeFunction");
}

struct VirtualTable {
    host::InvokeFunction slots[kVirtualTableSlots];
};

const VirtualTable& virtualTable(host::InvokeFunction invoke) {
    static const VirtualTable table = [invoke] {
        VirtualTable built{};
        for (auto& slot : built.slots) slot = unexpectedVirtualCall;
        built.slots[layout::kInvokeFunctionSlot] = invoke;
        return built;
    }();
    return table;
}

void* allocatePages(std::size_t size) {
#if defined(_WIN32)
    void* memory = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (memory == nullptr) fail("cannot reserve image memory");
    return memory;
#else
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED) fail("cannot map image memory");
    return memory;
#endif
}

void releasePages(void* memory, std::size_t size) {
#if defined(_WIN32)
    (void)size;
    VirtualFree(memory, 0, MEM_RELEASE);
#else
    munmap(memory, size);
#endif
}

}  // namespace

void writeNameTableCode(std::uint8_t* at, std::int32_t displacement) {
    // mov rax, [rip+displacement]; test rax, rax; jnz (far ahead)
    const std::uint8_t code[kNameTableCodeSize] = {0x48, 0x8B, 0x05, 0,    0,    0,   0,
                                                   0x48, 0x85, 0xC0, 0x0F, 0x85, 0xB0};
    std::memcpy(at, code, sizeof(code));
    writeField(at, 3, displacement);
}

void writeObjectTableCode(std::uint8_t* at, std::int32_t displacement) {
    // lea rcx, [rip+displacement]; call; call; call
    const std::uint8_t code[kObjectTableCodeSize] = {0x48, 0x8D, 0x0D, 0,    0,    0,    0,    0xE8,
                                                     0x10, 0x32, 0x54, 0x00, 0xE8, 0x76, 0x98, 0xBA,
                                                     0x00, 0xE8, 0xDC, 0xFE, 0x21, 0x01};
    std::memcpy(at, code, sizeof(code));
    writeField(at, 3, displacement);
}

// ---------------------------------------------------------------------------------------
// ScratchImage

ScratchImage::ScratchImage(std::size_t size)
    : data_(static_cast<std::uint8_t*>(allocatePages(size == 0 ? 1 : size))), size_(size) {}

ScratchImage::~ScratchImage() {
#if !defined(_WIN32)
    if (GetModuleHandleW(nullptr) == data_) win32::setMainImage(nullptr, 0);
#endif
    releasePages(data_, size_ == 0 ? 1 : size_);
}

void ScratchImage::write(std::size_t offset, const std::uint8_t* bytes, std::size_t count) {
    if (offset > size_ || size_ - offset < count) fail("scratch image write out of range");
    std::memcpy(data_ + offset, bytes, count);
}

void ScratchImage::installAsMainImage() const {
#if defined(_WIN32)
    fail("on Windows the main image is the executable itself");
#else
    win32::setMainImage(data_, static_cast<std::uint32_t>(size_));
#endif
}

// ---------------------------------------------------------------------------------------
// The image

#if defined(_WIN32)

// The executable's own image holds the code, and the tables live in a large zero-filled
// array after it, far enough away for the displacements' top bytes to be 0x03 and 0x04.
namespace {
constexpr std::size_t kNameVariableOffset = 0x3400000;
constexpr std::size_t kObjectTableOffset = 0x4400000;
constexpr std::size_t kImageAreaSize = kObjectTableOffset + 0x1000;

bool matchesAt(const std::uint8_t* at, std::string_view mask, const std::uint8_t* bytes) {
    for (std::size_t i = 0; i < mask.size(); ++i) {
        if (mask[i] == 'x' && at[i] != bytes[i]) return false;
    }
    return true;
}

// Our own copy of what the code sequences look like, kept apart from the module's.
constexpr std::string_view kNameCodeMask = "xxx???xxxxxxx";
constexpr std::uint8_t kNameCodeBytes[] = {0x48, 0x8B, 0x05, 0,    0,    0,   0x03,
                                           0x48, 0x85, 0xC0, 0x0F, 0x85, 0xB0};
constexpr std::string_view kObjectCodeMask = "xxx???xx???xx???xx???x";
constexpr std::uint8_t kObjectCodeBytes[] = {0x48, 0x8D, 0x0D, 0, 0, 0,    0x04, 0xE8, 0, 0, 0,
                                             0x00, 0xE8, 0,    0, 0, 0x00, 0xE8, 0,    0, 0, 0x01};
}  // namespace

extern "C" {
alignas(4096) unsigned char testbed_image_area[kImageAreaSize];
extern const unsigned char testbed_name_table_code[];
extern const unsigned char testbed_object_table_code[];
}

// Never executed; only its bytes matter. The upper bytes of the jump and call operands are
// the ones the module's patterns fix.
asm(R"(
    .text
    .p2align 4
    .globl testbed_name_table_code
testbed_name_table_code:
    movq testbed_image_area+0x3400000(%rip), %rax
    testq %rax, %rax
    .byte 0x0f, 0x85, 0xb0, 0x00, 0x00, 0x00
    ret
    .p2align 4
    .globl testbed_object_table_code
testbed_object_table_code:
    leaq testbed_image_area+0x4400000(%rip), %rcx
    .byte 0xe8, 0x10, 0x32, 0x54, 0x00
    .byte 0xe8, 0x76, 0x98, 0xba, 0x00
    .byte 0xe8, 0xdc, 0xfe, 0x21, 0x01
    ret
)");

void TestbedEngine::setUpImage() {
    HMODULE module = GetModuleHandleW(nullptr);
    MODULEINFO info{};
    if (module == nullptr ||
        !K32GetModuleInformation(GetCurrentProcess(), module, &info, sizeof(info))) {
        fail("cannot query the executable's image");
    }
    image_ = reinterpret_cast<std::uint8_t*>(module);
    imageSize_ = info.SizeOfImage;
    nameTableCode_ = testbed_name_table_code;
    objectTableCode_ = testbed_object_table_code;
    nameVariable_ = testbed_image_area + kNameVariableOffset;
    objectTableStructure_ = testbed_image_area + kObjectTableOffset;

    const auto nameDisplacement = readField<std::int32_t>(nameTableCode_, 3);
    const auto objectDisplacement = readField<std::int32_t>(objectTableCode_, 3);
    if ((static_cast<std::uint32_t>(nameDisplacement) >> 24) != 0x03 ||
        (static_cast<std::uint32_t>(objectDisplacement) >> 24) != 0x04) {
        fail("the image's code is too far from its tables: displacement top bytes are not 3, 4");
    }
    if (nameTableCode_ + 7 + nameDisplacement != nameVariable_ ||
        objectTableCode_ + 7 + objectDisplacement != objectTableStructure_) {
        fail("the image's code does not refer to its tables");
    }
    if (!matchesAt(nameTableCode_, kNameCodeMask, kNameCodeBytes) ||
        !matchesAt(objectTableCode_, kObjectCodeMask, kObjectCodeBytes)) {
        fail("the image's code was not assembled as expected");
    }
    const std::uint8_t* end = image_ + imageSize_;
    if (objectTableStructure_ + 0x28 > end || nameTableCode_ < image_) {
        fail("the tables are not inside the executable's image");
    }
    for (const std::uint8_t* at = image_; at < nameTableCode_; ++at) {
        if (matchesAt(at, kNameCodeMask, kNameCodeBytes)) fail("name-table code found earlier");
    }
    for (const std::uint8_t* at = image_; at < objectTableCode_; ++at) {
        if (matchesAt(at, kObjectCodeMask, kObjectCodeBytes)) {
            fail("object-table code found earlier");
        }
    }
    std::memset(nameVariable_, 0, sizeof(void*));
    std::memset(objectTableStructure_, 0, 0x28);
}

void TestbedEngine::tearDownImage() {
    std::memset(nameVariable_, 0, sizeof(void*));
    std::memset(objectTableStructure_, 0, 0x28);
}

void TestbedEngine::installAsMainImage() {}

#else

namespace {
// About 80 MiB of address space, mostly never touched.
constexpr std::size_t kImageSize = 0x5000000;
constexpr std::size_t kNameCodeOffset = 0x1000;
constexpr std::size_t kObjectCodeOffset = 0x1100;
constexpr std::size_t kNameVariableOffset = 0x3500000;
constexpr std::size_t kObjectTableOffset = 0x4500000;
}  // namespace

void TestbedEngine::setUpImage() {
    imageSize_ = kImageSize;
    image_ = static_cast<std::uint8_t*>(allocatePages(kImageSize));
    auto* nameCode = image_ + kNameCodeOffset;
    auto* objectCode = image_ + kObjectCodeOffset;
    nameVariable_ = image_ + kNameVariableOffset;
    objectTableStructure_ = image_ + kObjectTableOffset;
    writeNameTableCode(nameCode, static_cast<std::int32_t>(nameVariable_ - (nameCode + 7)));
    writeObjectTableCode(objectCode,
                         static_cast<std::int32_t>(objectTableStructure_ - (objectCode + 7)));
    nameTableCode_ = nameCode;
    objectTableCode_ = objectCode;
}

void TestbedEngine::tearDownImage() {
    if (GetModuleHandleW(nullptr) == image_) win32::setMainImage(nullptr, 0);
    releasePages(image_, imageSize_);
    image_ = nullptr;
}

void TestbedEngine::installAsMainImage() {
    win32::setMainImage(image_, static_cast<std::uint32_t>(imageSize_));
}

#endif

std::uint8_t* TestbedEngine::imageBase() const {
    return image_;
}
std::uint32_t TestbedEngine::imageSize() const {
    return static_cast<std::uint32_t>(imageSize_);
}
const std::uint8_t* TestbedEngine::nameTableCode() const {
    return nameTableCode_;
}
const std::uint8_t* TestbedEngine::objectTableCode() const {
    return objectTableCode_;
}
void* TestbedEngine::nameTableVariable() const {
    return nameVariable_;
}

host::EngineNameTable* TestbedEngine::nameTable() const {
    return readField<host::EngineNameTable*>(nameVariable_, 0);
}

host::EngineObjectTable* TestbedEngine::objectTable() const {
    return reinterpret_cast<host::EngineObjectTable*>(objectTableStructure_);
}

// ---------------------------------------------------------------------------------------
// Construction

TestbedEngine::TestbedEngine(const EngineOptions& options) {
    if (currentEngine != nullptr) fail("only one engine at a time");
    currentEngine = this;
    setUpImage();

    nameChunkArray_ = std::make_unique<void*[]>(kNameChunkCapacity);
    objectChunkArray_ = std::make_unique<void*[]>(kObjectChunkCapacity);
    writeField<void*>(nameVariable_, 0, nameChunkArray_.get());
    writeField<void*>(objectTableStructure_, layout::kObjectChunks, objectChunkArray_.get());
    writeField<std::int32_t>(objectTableStructure_, layout::kObjectCount, 0);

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

// ---------------------------------------------------------------------------------------
// Names and objects

std::uint8_t* TestbedEngine::allocateNameMemory(std::size_t size) {
    return allocateObjectMemory(size);
}

std::uint8_t* TestbedEngine::allocateObjectMemory(std::size_t size) {
    size = (size + 15) & ~std::size_t{15};
    if (size > kArenaBytes) fail("object too large");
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

std::int32_t TestbedEngine::appendName(std::string_view text) {
    const std::int32_t index = nameCount_;
    const auto chunkNumber = static_cast<std::size_t>(index / layout::kNamesPerChunk);
    if (chunkNumber >= kNameChunkCapacity) fail("name table full");
    if (nameChunkArray_[chunkNumber] == nullptr) {
        chunks_.push_back(std::make_unique<std::uint8_t[]>(kNameChunkBytes));
        nameChunkArray_[chunkNumber] = chunks_.back().get();
    }
    std::uint8_t* entry = allocateNameMemory(layout::kNameText + text.size() + 1);
    writeField<std::int32_t>(entry, 0, index);
    writeField<std::int32_t>(entry, 4, static_cast<std::int32_t>(text.size()));
    std::memcpy(entry + layout::kNameText, text.data(), text.size());
    entry[layout::kNameText + text.size()] = 0;
    writeField<void*>(nameChunkArray_[chunkNumber],
                      static_cast<std::size_t>(index % layout::kNamesPerChunk) * 8, entry);
    ++nameCount_;
    return index;
}

std::int32_t TestbedEngine::internName(std::string_view text) {
    auto found = internedNames_.find(text);
    if (found != internedNames_.end()) return found->second;
    const std::int32_t index = appendName(text);
    internedNames_.emplace(std::string(text), index);
    return index;
}

void TestbedEngine::emptyNameChunkSlot(std::size_t chunkNumber) {
    if (chunkNumber >= kNameChunkCapacity) fail("no such chunk slot");
    nameChunkArray_[chunkNumber] = nullptr;
}

void TestbedEngine::clearNameEntry(std::int32_t index) {
    if (index < 0 || index >= nameCount_) fail("no such name entry");
    void* chunk = nameChunkArray_[static_cast<std::size_t>(index / layout::kNamesPerChunk)];
    writeField<void*>(chunk, static_cast<std::size_t>(index % layout::kNamesPerChunk) * 8, nullptr);
    for (auto it = internedNames_.begin(); it != internedNames_.end(); ++it) {
        if (it->second == index) {
            internedNames_.erase(it);
            break;
        }
    }
}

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

EngineObject* TestbedEngine::addObjectWithNameIndex(EngineObject* classObject,
                                                    std::int32_t nameIndex, std::int32_t number,
                                                    EngineObject* outer, std::size_t size) {
    if (size < kObjectSize) fail("an object is at least its header");
    std::uint8_t* memory = allocateObjectMemory(size);
    initialiseObject(memory, classObject, nameIndex, number, outer);
    auto* object = reinterpret_cast<EngineObject*>(memory);
    appendEntry(object);
    return object;
}

std::int32_t TestbedEngine::appendEntry(EngineObject* object) {
    const std::int32_t index = objectCount();
    const auto chunkNumber = static_cast<std::size_t>(index / layout::kObjectsPerChunk);
    if (chunkNumber >= kObjectChunkCapacity) fail("object table full");
    if (objectChunkArray_[chunkNumber] == nullptr) {
        chunks_.push_back(std::make_unique<std::uint8_t[]>(kObjectChunkBytes));
        objectChunkArray_[chunkNumber] = chunks_.back().get();
    }
    setObjectAt(index, object);
    writeField<std::int32_t>(objectTableStructure_, layout::kObjectCount, index + 1);
    return index;
}

void TestbedEngine::appendNullEntry() {
    appendEntry(nullptr);
}

std::int32_t TestbedEngine::objectCount() const {
    return readField<std::int32_t>(objectTableStructure_, layout::kObjectCount);
}

void TestbedEngine::setObjectCount(std::int32_t count) {
    writeField(objectTableStructure_, layout::kObjectCount, count);
}

namespace {
void* entryChunk(void* const* chunkArray, std::int32_t index) {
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

EngineObject* TestbedEngine::objectAt(std::int32_t index) const {
    return readField<EngineObject*>(entryChunk(objectChunkArray_.get(), index), entryOffset(index));
}

void TestbedEngine::setObjectAt(std::int32_t index, EngineObject* object) {
    writeField(entryChunk(objectChunkArray_.get(), index), entryOffset(index), object);
}

// ---------------------------------------------------------------------------------------
// The player character

namespace {
struct DefaultField {
    std::size_t offset;
    float value;
};
// Distinct values, so that a field written to the wrong place shows.
constexpr DefaultField kDefaultFields[] = {
    {layout::kField1EC, 45.0f},  {layout::kField248, 2048.0f}, {layout::kField19C, 420.0f},
    {layout::kField1E4, 300.0f}, {layout::kField1DC, 600.0f},  {layout::kField1E0, 240.0f},
    {layout::kField1A0, 980.0f}, {layout::kField198, 0.35f},
};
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
    for (const auto& field : kDefaultFields) writeField(componentMemory, field.offset, field.value);

    writeField(characterMemory, layout::kMovementComponent, characterComponent_);
    characterIndex_ = appendEntry(character_);
    componentIndex_ = appendEntry(characterComponent_);
    actorScale_ = {1.0f, 1.0f, 1.0f};
    return character_;
}

void TestbedEngine::releaseCharacter() {
    if (character_ == nullptr) return;
    // The engine drops its entries before the memory goes.
    setObjectAt(characterIndex_, nullptr);
    setObjectAt(componentIndex_, nullptr);
    delete[] reinterpret_cast<std::uint8_t*>(characterComponent_);
    delete[] reinterpret_cast<std::uint8_t*>(character_);
    character_ = nullptr;
    characterComponent_ = nullptr;
    characterIndex_ = componentIndex_ = -1;
}

void TestbedEngine::destroyCharacter() {
    releaseCharacter();
}

EngineObject* TestbedEngine::movementComponent() const {
    if (character_ == nullptr) return nullptr;
    return readField<EngineObject*>(character_, layout::kMovementComponent);
}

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
    if (currentEngine == nullptr) fail("invokeFunction without an engine");
    currentEngine->invoke(target, function, parameters);
}

void TestbedEngine::invoke(EngineObject* target, EngineObject* function, void* parameters) {
    std::lock_guard lock(invokeMutex_);
    lastCallTarget_ = target;
    // The engine uses the word for its own book-keeping during a call.
    preservedWordAtLastCall_ = readField<std::uint32_t>(function, layout::kPreservedWord);
    writeField(function, layout::kPreservedWord, preservedWordAtLastCall_ ^ 0xA5A5A5A5u);
    // Its neighbours are the engine's to change, and they keep what the call leaves there.
    for (std::size_t neighbour : {layout::kPreservedWord - 4, layout::kPreservedWord + 4}) {
        writeField(function, neighbour,
                   readField<std::uint32_t>(function, neighbour) ^ kNeighbourChange);
    }

    if (function == setActorScale3D_ && setActorScale3D_ != nullptr) {
        ++setActorScaleCalls_;
        lastScaleBlock_ = {readField<float>(parameters, 0), readField<float>(parameters, 4),
                           readField<float>(parameters, 8)};
        if (target == character_) actorScale_ = lastScaleBlock_;
    } else if (function == isMovingOnGround_ && isMovingOnGround_ != nullptr) {
        ++isMovingOnGroundCalls_;
        if (target == characterComponent_) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(target);
            componentAtLastGroundQuery_.assign(bytes, bytes + kMovementComponentSize);
        }
        writeField<std::uint8_t>(parameters, 0, groundResult_);
    } else {
        ++unknownFunctionCalls_;
    }
}

}  // namespace testbed

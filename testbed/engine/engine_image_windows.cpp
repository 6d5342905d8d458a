// The image on Windows: the executable itself, checked to hold the code sequences and their
// tables where the module will look; and page memory for scratch images.
#include <cstring>
#include <string_view>

#include "testbed/engine/engine_internal.h"
#include "testbed/engine/testbed_engine.h"
#include "testbed/win32/win32.h"

namespace testbed {

namespace detail {

std::uint8_t* allocateImagePages(std::size_t size) {
    void* memory = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (memory == nullptr) fail("cannot reserve image memory");
    return static_cast<std::uint8_t*>(memory);
}

void releaseImagePages(std::uint8_t* base, std::size_t) {
    VirtualFree(base, 0, MEM_RELEASE);
}

void forbidImagePages(std::uint8_t* at, std::size_t size) {
    DWORD old = 0;
    if (!VirtualProtect(at, size, PAGE_NOACCESS, &old)) fail("cannot protect image pages");
}

}  // namespace detail

void ScratchImage::installAsMainImage() const {
    fail("on Windows the main image is the executable itself");
}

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

// The code that refers to the tables is assembled from engine_image_code.asm.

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

}  // namespace testbed

// The image's platform-neutral part: the code sequences, the scratch image and what the engine
// tells about its image. Where the image's memory comes from is in engine_image_<platform>.cpp.
#include "testbed/engine/engine_image.h"

#include <cstring>

#include "testbed/engine/engine_internal.h"
#include "testbed/engine/testbed_engine.h"

namespace testbed {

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
    : data_(detail::allocateImagePages(size == 0 ? 1 : size)), size_(size) {}

ScratchImage::~ScratchImage() {
    detail::releaseImagePages(data_, size_ == 0 ? 1 : size_);
}

void ScratchImage::write(std::size_t offset, const std::uint8_t* bytes, std::size_t count) {
    if (offset > size_ || size_ - offset < count) fail("scratch image write out of range");
    std::memcpy(data_ + offset, bytes, count);
}

// ---------------------------------------------------------------------------------------
// GuardedBytes

GuardedBytes::GuardedBytes(std::size_t size) : size_(size) {
    const std::size_t inner = (size + kPage - 1) / kPage * kPage;
    pagesSize_ = kPage + inner + kPage;
    pages_ = detail::allocateImagePages(pagesSize_);
    detail::forbidImagePages(pages_, kPage);
    detail::forbidImagePages(pages_ + kPage + inner, kPage);
    data_ = pages_ + kPage + inner - size;
}

GuardedBytes::~GuardedBytes() {
    detail::releaseImagePages(pages_, pagesSize_);
}

// ---------------------------------------------------------------------------------------
// The engine's image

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

}  // namespace testbed

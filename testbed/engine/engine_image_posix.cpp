// The image on Linux: a mapped buffer with the code sequences and their tables, which the
// Win32 stand-in reports as the main image once installed; and page memory for scratch images.
#include <sys/mman.h>

#include "testbed/engine/engine_internal.h"
#include "testbed/engine/testbed_engine.h"
#include "testbed/win32/win32.h"
#include "testbed/win32/win32_standin.h"

namespace testbed {

namespace detail {

std::uint8_t* allocateImagePages(std::size_t size) {
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED) fail("cannot map image memory");
    return static_cast<std::uint8_t*>(memory);
}

void releaseImagePages(std::uint8_t* base, std::size_t size) {
    if (GetModuleHandleW(nullptr) == base) win32::setMainImage(nullptr, 0);
    munmap(base, size);
}

void forbidImagePages(std::uint8_t* at, std::size_t size) {
    if (mprotect(at, size, PROT_NONE) != 0) fail("cannot protect image pages");
}

}  // namespace detail

void ScratchImage::installAsMainImage() const {
    win32::setMainImage(data_, static_cast<std::uint32_t>(size_));
}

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
    image_ = detail::allocateImagePages(kImageSize);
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
    detail::releaseImagePages(image_, imageSize_);
    image_ = nullptr;
}

void TestbedEngine::installAsMainImage() {
    win32::setMainImage(image_, static_cast<std::uint32_t>(imageSize_));
}

}  // namespace testbed

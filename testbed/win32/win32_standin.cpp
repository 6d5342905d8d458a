/*
 * Answers a handful of Win32 calls from one shared State. The functions in testbed::win32 set what
 * the calls report; the functions with Win32 names read it, and GetAsyncKeyState also changes it.
 * Access to the state goes through one mutex that is not recursive, so a function holding it must
 * not call another that locks. Until setMainImage has run, module lookups give null.
 */
#include "testbed/win32/win32_standin.h"

#include <array>
#include <cstring>
#include <map>
#include <mutex>

#include "testbed/win32/win32.h"

namespace {

struct State {
    std::mutex mutex;
    // Doubles as the module handle that the lookups return and compare against; null means no
    // image is set.
    void* imageBase = nullptr;
    std::uint32_t imageSize = 0;
    std::string imageName;
    bool moduleInformationFails = false;
    std::array<bool, 256> keyDown{};
    std::array<bool, 256> pressedSinceQuery{};
    // The transparent comparison lets GetProcAddress search by string_view without building a
    // string.
    std::map<std::string, void*, std::less<>> symbols;
};

State& state() {
    static State instance;
    return instance;
}

// A distinct value for the process pseudo-handle, as on Windows.
HANDLE const kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

// Folds only the letters A to Z. The lengths are compared first, so one index serves both strings.
bool sameNameIgnoringCase(const char* a, const std::string& b) {
    if (std::strlen(a) != b.size()) return false;
    for (std::size_t i = 0; i < b.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

namespace testbed::win32 {

void setMainImage(void* base, std::uint32_t size, const std::string& name) {
    std::lock_guard lock(state().mutex);
    state().imageBase = base;
    state().imageSize = size;
    state().imageName = name;
}

void setModuleInformationFails(bool fails) {
    std::lock_guard lock(state().mutex);
    state().moduleInformationFails = fails;
}

void setKeyDown(int virtualKey, bool down) {
    if (virtualKey < 0 || virtualKey > 255) return;
    std::lock_guard lock(state().mutex);
    auto& s = state();
    // Only the change from up to down counts as a press; repeating down for a held key does not
    // set the bit again after a query has cleared it.
    if (down && !s.keyDown[virtualKey]) s.pressedSinceQuery[virtualKey] = true;
    s.keyDown[virtualKey] = down;
}

void publishSymbol(const std::string& name, void* address) {
    std::lock_guard lock(state().mutex);
    // Publishing a name again replaces its address. Symbols are not tied to an image: they outlive
    // a change by setMainImage.
    state().symbols[name] = address;
}

void clearSymbols() {
    std::lock_guard lock(state().mutex);
    state().symbols.clear();
}

void reset() {
    std::lock_guard lock(state().mutex);
    // Cleared field by field because the mutex, locked here, makes State unassignable.
    auto& s = state();
    s.imageBase = nullptr;
    s.imageSize = 0;
    s.imageName.clear();
    s.moduleInformationFails = false;
    s.keyDown.fill(false);
    s.pressedSinceQuery.fill(false);
    s.symbols.clear();
}

}  // namespace testbed::win32

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
    if (moduleName != nullptr) return nullptr;  // only the main image is known here
    std::lock_guard lock(state().mutex);
    return state().imageBase;
}

HMODULE GetModuleHandleA(LPCSTR moduleName) {
    std::lock_guard lock(state().mutex);
    if (moduleName == nullptr) return state().imageBase;
    if (state().imageBase != nullptr && sameNameIgnoringCase(moduleName, state().imageName)) {
        return state().imageBase;
    }
    return nullptr;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
    std::lock_guard lock(state().mutex);
    // The null check on module matters while no image is set: a null handle would otherwise equal
    // the null base.
    if (module == nullptr || module != state().imageBase || procName == nullptr) return nullptr;
    auto found = state().symbols.find(std::string_view(procName));
    return found == state().symbols.end() ? nullptr : reinterpret_cast<FARPROC>(found->second);
}

HANDLE GetCurrentProcess() {
    return kCurrentProcess;
}

BOOL K32GetModuleInformation(HANDLE process, HMODULE module, MODULEINFO* info, DWORD size) {
    std::lock_guard lock(state().mutex);
    const auto& s = state();
    // A size larger than the structure is accepted, a smaller one refused. On failure info is left
    // untouched.
    if (s.moduleInformationFails || process != kCurrentProcess || info == nullptr ||
        size < sizeof(MODULEINFO) || module == nullptr || module != s.imageBase) {
        return 0;
    }
    info->lpBaseOfDll = s.imageBase;
    info->SizeOfImage = s.imageSize;
    info->EntryPoint = nullptr;
    return 1;
}

SHORT GetAsyncKeyState(int virtualKey) {
    if (virtualKey < 0 || virtualKey > 255) return 0;
    std::lock_guard lock(state().mutex);
    auto& s = state();
    unsigned result = 0;
    if (s.keyDown[virtualKey]) result |= 0x8000u;
    if (s.pressedSinceQuery[virtualKey]) result |= 0x0001u;
    // Reading uses up the press. A key held down gives 0x8001 and then 0x8000; one pressed and
    // released between two queries gives 0x0001 and then 0.
    s.pressedSinceQuery[virtualKey] = false;
    // With the top bit set the 16-bit result is negative, 0x8001 being -32767, so callers should
    // test for non-zero or for the bit, not for a positive value.
    return static_cast<SHORT>(result);
}

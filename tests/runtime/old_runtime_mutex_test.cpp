// Runtimes before 14.40 set a mutex up in _Mtx_init_in_situ (which stores what their lock
// later calls through) and crash locking one they did not set up. The STL's compile-time
// mutex lays the object out itself and never calls it. Wine's runtime locks either layout, so
// here it is made to insist as an old one does: its set-up and lock are hooked, and every
// lock the module makes must be on a mutex the runtime set up.
#include <windows.h>
// windows.h first.
#include <gtest/gtest.h>
#include <intrin.h>
#include <psapi.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/detours.h"
#include "testbed/loader/loader_control.h"
#include "tests/support/scratch_directory.h"

namespace {

namespace fs = std::filesystem;

using MutexSetUp = void(__cdecl*)(void*, int);
using MutexDestroy = void(__cdecl*)(void*);
using MutexLock = int(__cdecl*)(void*);

MutexSetUp runtimeSetUp = nullptr;
MutexDestroy runtimeDestroy = nullptr;
MutexLock runtimeLock = nullptr;
MutexLock runtimeTryLock = nullptr;

// No std::mutex here: its lock is what is being watched.
SRWLOCK watchLock = SRWLOCK_INIT;
std::vector<void*>* setUpMutexes = nullptr;
int moduleLocks = 0;
std::vector<void*>* strangers = nullptr;  // locked by the module, never set up

void remember(void* mutex, bool add) {
    AcquireSRWLockExclusive(&watchLock);
    auto& list = *setUpMutexes;
    std::erase(list, mutex);
    if (add) list.push_back(mutex);
    ReleaseSRWLockExclusive(&watchLock);
}

bool fromModule(void* returnAddress) {
    const HMODULE module = GetModuleHandleW(L"MirrelGorvan.dll");
    MODULEINFO image{};
    if (module == nullptr ||
        !K32GetModuleInformation(GetCurrentProcess(), module, &image, sizeof image)) {
        return false;
    }
    const auto* base = static_cast<const char*>(image.lpBaseOfDll);
    const auto* at = static_cast<const char*>(returnAddress);
    return at >= base && at < base + image.SizeOfImage;
}

void check(void* mutex, void* returnAddress) {
    if (!fromModule(returnAddress)) return;
    AcquireSRWLockExclusive(&watchLock);
    ++moduleLocks;
    if (std::find(setUpMutexes->begin(), setUpMutexes->end(), mutex) == setUpMutexes->end()) {
        strangers->push_back(mutex);
    }
    ReleaseSRWLockExclusive(&watchLock);
}

void __cdecl watchedSetUp(void* mutex, int flags) {
    runtimeSetUp(mutex, flags);
    remember(mutex, true);
}

void __cdecl watchedDestroy(void* mutex) {
    remember(mutex, false);
    runtimeDestroy(mutex);
}

int __cdecl watchedLock(void* mutex) {
    check(mutex, _ReturnAddress());
    return runtimeLock(mutex);
}

int __cdecl watchedTryLock(void* mutex) {
    check(mutex, _ReturnAddress());
    return runtimeTryLock(mutex);
}

std::string modulePath() {
    char executable[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, executable, MAX_PATH);
    return (fs::path(std::string(executable, length)).parent_path() / "mods" / "MirrelGorvan.dll")
        .string();
}

TEST(OldRuntimeMutexLayout, EveryMutexTheModuleLocksWasSetUpByTheRuntime) {
    setUpMutexes = new std::vector<void*>;
    strangers = new std::vector<void*>;
    setUpMutexes->reserve(4096);
    strangers->reserve(4096);
    struct Hook {
        const char* name;
        void** original;
        void* watcher;
    };
    const Hook hooks[] = {
        {"_Mtx_init_in_situ", reinterpret_cast<void**>(&runtimeSetUp),
         reinterpret_cast<void*>(&watchedSetUp)},
        {"_Mtx_destroy_in_situ", reinterpret_cast<void**>(&runtimeDestroy),
         reinterpret_cast<void*>(&watchedDestroy)},
        {"_Mtx_lock", reinterpret_cast<void**>(&runtimeLock),
         reinterpret_cast<void*>(&watchedLock)},
        {"_Mtx_trylock", reinterpret_cast<void**>(&runtimeTryLock),
         reinterpret_cast<void*>(&watchedTryLock)},
    };
    ASSERT_NE(LoadLibraryA("msvcp140.dll"), nullptr);
    ASSERT_EQ(DetourTransactionBegin(), kDetourNoError);
    for (const Hook& hook : hooks) {
        *hook.original = DetourFindFunction("msvcp140.dll", hook.name);
        ASSERT_NE(*hook.original, nullptr) << hook.name;
        ASSERT_EQ(DetourAttach(hook.original, hook.watcher), kDetourNoError) << hook.name;
    }
    ASSERT_EQ(DetourTransactionCommit(), kDetourNoError);

    {
        mirrel::test::ScratchDirectory scratch;
        std::string error;
        ASSERT_TRUE(testbed::loader::loadMod(modulePath(), error)) << error;
        testbed::loader::fireWorldTick(0.1f);
        testbed::loader::unloadMod();
        testbed::loader::closeLogFile();
    }

    // Its set-up and its removal at destruction lock the interception library's mutex.
    EXPECT_GT(moduleLocks, 0) << "the module locked no mutex: nothing was checked";
    EXPECT_TRUE(strangers->empty())
        << strangers->size() << " of the module's " << moduleLocks
        << " locks were on a mutex the runtime never set up (the compile-time layout of "
           "runtime 14.40 and later), first at "
        << (strangers->empty() ? nullptr : strangers->front());
}

}  // namespace

// Transactions of replacements and removals: attach and detach only check and queue, commit
// does all the writing, so that a transaction with any bad step leaves every target as it
// was.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "intercept/detours.h"
#include "intercept/function_extent.h"
#include "intercept/memory.h"
#include "intercept/threads.h"
#include "intercept/x86/plan.h"
#include "intercept/x86/relocate.h"

namespace {

using intercept::PatchVerdict;
using intercept::PrologueCopy;
using intercept::TrampolineMap;
namespace memory = intercept::memory;

constexpr std::size_t kPatchSize = intercept::kPatchSize;

// A block of trampolines and relays, freed once none of them is in use.
struct CodeBlock {
    std::uint8_t* base;
    std::size_t size;
    std::size_t used = 0;
    std::size_t users = 0;
};

// A replacement in force.
struct Patch {
    std::uint8_t* target;
    void* detour;
    std::uint8_t* trampoline;
    CodeBlock* block;
    std::uint8_t original[kPatchSize];
    std::uint8_t jump[kPatchSize];
    std::uint8_t* relay;  // the jump to a far detour, or null
    std::size_t trampolineSize;
    TrampolineMap places;
};

struct Operation {
    bool detach = false;
    void** pointer;
    std::uint8_t* target;
    void* detour;
    std::size_t covered = kPatchSize;  // bytes no other operation may touch
    PrologueCopy prologue;             // attach only
    std::uint8_t* trampoline = nullptr;
    std::uint8_t* jumpTo = nullptr;  // the detour itself, or a relay next to the target
    std::size_t trampolineSize = 0;
    TrampolineMap places;
    CodeBlock* block = nullptr;
    std::uint8_t original[kPatchSize]{};  // attach: the bytes its jump replaces
    std::uint8_t jump[kPatchSize]{};
    std::size_t patch = 0;  // detach: index into the patches in force
};

struct Transaction {
    std::mutex mutex;
    bool open = false;
    std::thread::id owner;
    DetourResult error = kDetourNoError;
    std::vector<Operation> operations;
    // Outlive every transaction: removals find their replacement here.
    std::vector<Patch> patches;
    std::vector<CodeBlock*> blocks;
};

// Never destroyed: a module's own unload may still remove its replacements after the
// function-local objects of its library are gone. It lives in static storage and gives its
// heap memory back whenever nothing is queued or in force, so that a library that removed
// everything before its unload leaves nothing behind.
Transaction& transaction() {
    alignas(Transaction) static unsigned char storage[sizeof(Transaction)];
    static Transaction* const instance = new (storage) Transaction;
    return *instance;
}

template <typename T>
void release(std::vector<T>& items) {
    std::vector<T>().swap(items);
}

DetourResult fail(Transaction& t, DetourResult error) {
    if (t.error == kDetourNoError) t.error = error;
    return error;
}

// Calls that act on the open transaction: only its own thread may make them.
bool ownsOpenTransaction(const Transaction& t) {
    return t.open && t.owner == std::this_thread::get_id();
}

std::uintptr_t addressOf(const void* p) {
    return reinterpret_cast<std::uintptr_t>(p);
}

// The new blocks of one commit; given back unless the commit goes through.
class CodeArena {
  public:
    CodeArena() = default;
    CodeArena(const CodeArena&) = delete;
    CodeArena& operator=(const CodeArena&) = delete;
    ~CodeArena() {
        for (CodeBlock* block : blocks_) {
            memory::release(block->base, block->size);
            delete block;
        }
    }

    // `size` bytes lying wholly in [low, high), as near `origin` as found.
    std::uint8_t* allocate(std::uintptr_t low, std::uintptr_t high, const void* origin,
                           std::size_t size, CodeBlock*& owner) {
        size = (size + 15) & ~std::size_t{15};
        for (CodeBlock* block : blocks_) {
            const std::uintptr_t slot = addressOf(block->base) + block->used;
            if (block->size - block->used >= size && slot >= low && slot + size <= high) {
                block->used += size;
                ++block->users;
                owner = block;
                return block->base + (slot - addressOf(block->base));
            }
        }
        const std::size_t blockSize = memory::pageSize();
        if (size > blockSize) return nullptr;
        auto* base =
            static_cast<std::uint8_t*>(memory::allocateWithin(low, high, origin, blockSize));
        if (base == nullptr) return nullptr;
        std::memset(base, 0xCC, blockSize);
        blocks_.push_back(new CodeBlock{base, blockSize, size, 1});
        owner = blocks_.back();
        return base;
    }

    bool seal() {
        for (const CodeBlock* block : blocks_) {
            if (!memory::sealExecutable(block->base, block->size)) return false;
            memory::flushInstructionCache(block->base, block->size);
        }
        return true;
    }

    std::vector<CodeBlock*> keep() { return std::exchange(blocks_, {}); }

  private:
    std::vector<CodeBlock*> blocks_;
};

std::uint8_t* pageOf(const std::uint8_t* address) {
    const auto value = addressOf(address);
    return reinterpret_cast<std::uint8_t*>(value / memory::pageSize() * memory::pageSize());
}

struct ChangedPage {
    std::uint8_t* page;
    unsigned previous;
};

void restorePages(const std::vector<ChangedPage>& pages) {
    for (const ChangedPage& changed : pages) {
        memory::restoreProtection(changed.page, changed.previous);
    }
}

// Builds every trampoline and relay; nothing outside the arena is written. Each goes where
// a rel32 reaches the target and every address its moved instructions refer to.
DetourResult prepare(std::vector<Operation>& operations, CodeArena& arena) {
    for (Operation& a : operations) {
        if (a.detach) continue;
        const auto target = addressOf(a.target);
        const auto detour = addressOf(a.detour);
        std::uintptr_t anchors[intercept::kMaxReferences + 1];
        std::size_t count = intercept::referencedAddresses(a.prologue, a.target, target, anchors);
        anchors[count++] = target;
        const std::uintptr_t highest = *std::max_element(anchors, anchors + count);
        const std::uintptr_t lowest = *std::min_element(anchors, anchors + count);
        const std::uintptr_t low = highest > memory::kNearReach ? highest - memory::kNearReach : 0;
        const std::uintptr_t high =
            lowest + std::min<std::uintptr_t>(memory::kNearReach, UINTPTR_MAX - lowest);
        if (low >= high) return kDetourNotEnoughMemory;

        const bool detourNear = intercept::fitsRel32(target + kPatchSize, detour);
        const std::size_t relaySize = detourNear ? 0 : 16;
        std::uint8_t* slot =
            arena.allocate(low, high, a.target, relaySize + intercept::kMaxTrampolineSize, a.block);
        if (slot == nullptr) return kDetourNotEnoughMemory;
        if (detourNear) {
            a.jumpTo = static_cast<std::uint8_t*>(a.detour);
        } else {
            intercept::writeAbsoluteJump(slot, detour);
            a.jumpTo = slot;
        }
        a.trampoline = slot + relaySize;
        const std::size_t written =
            intercept::relocate(a.prologue, a.target, target, a.trampoline, addressOf(a.trampoline),
                                intercept::kMaxTrampolineSize, &a.places);
        if (written == 0) return kDetourNotEnoughMemory;
        a.trampolineSize = written;
        // The relay, or a detour found near, always lies within a rel32 of the target.
        std::uint8_t jump[intercept::kAbsoluteJumpSize];
        if (intercept::writeJump(jump, target, addressOf(a.jumpTo)) != kPatchSize) {
            return kDetourNotEnoughMemory;
        }
        std::memcpy(a.jump, jump, kPatchSize);
        std::memcpy(a.original, a.target, kPatchSize);
    }
    return kDetourNoError;
}

// Stores bytes [at, at + size) with one atomic write when they share an aligned 8-byte
// word or an aligned 16-byte block; false when they share neither.
bool storeAtomically(std::uint8_t* at, const std::uint8_t* bytes, std::size_t size) {
    const std::uintptr_t address = addressOf(at);
    if (address % 8 + size <= 8) {
        std::atomic_ref word(*reinterpret_cast<std::uint64_t*>(address & ~std::uintptr_t{7}));
        std::uint64_t value = word.load(std::memory_order_relaxed);
        std::memcpy(reinterpret_cast<std::uint8_t*>(&value) + address % 8, bytes, size);
        word.store(value, std::memory_order_release);
        return true;
    }
    if (address % 16 + size <= 16) {
        auto* block = reinterpret_cast<std::uint64_t*>(address & ~std::uintptr_t{15});
        std::uint64_t expected[2] = {block[0], block[1]};
        for (;;) {
            std::uint64_t wanted[2] = {expected[0], expected[1]};
            std::memcpy(reinterpret_cast<std::uint8_t*>(wanted) + address % 16, bytes, size);
            if (memory::compareExchange16(block, expected, wanted)) return true;
        }
    }
    return false;
}

// Where a thread stopped at `at` goes on once the operations are written: a thread inside the
// moved instructions of a new replacement continues in its trampoline, one inside a
// trampoline being removed continues in the original, and one about to take the relay of a
// far detour being removed goes to the detour itself. Anywhere else it stays.
std::uintptr_t placeAfter(std::uintptr_t at, const Transaction& t,
                          const std::vector<Operation>& operations) {
    for (const Operation& o : operations) {
        if (!o.detach) {
            const auto target = addressOf(o.target);
            // The entry itself is not moved: a thread there takes the new jump.
            if (at <= target || at >= target + o.covered) continue;
            for (std::size_t n = 0; n < o.places.count; ++n) {
                if (o.places.pairs[n].original == at) {
                    return addressOf(o.trampoline) + o.places.pairs[n].trampolineOffset;
                }
            }
            continue;
        }
        const Patch& p = t.patches[o.patch];
        if (p.relay != nullptr && at == addressOf(p.relay)) return addressOf(p.detour);
        const auto trampoline = addressOf(p.trampoline);
        if (at < trampoline || at >= trampoline + p.trampolineSize) continue;
        for (std::size_t n = 0; n < p.places.count; ++n) {
            if (trampoline + p.places.pairs[n].trampolineOffset == at) {
                return p.places.pairs[n].original;
            }
        }
    }
    return at;
}

// Writes the five bytes at `at` so that a thread entering there runs either what was there
// or the whole new jump, never a mix. x86 fetches a naturally aligned word written by one
// store as all old or all new, so when the five bytes share an aligned word they go in one
// store. Otherwise the first two bytes first become a short jump to itself, which holds
// entering threads while the other three are written, and then take their final value.
// Only when even the first two bytes straddle a 16-byte boundary is no store wide enough;
// the tail then goes first and the first byte last, which is the best ordering left.
void writeEntry(std::uint8_t* at, const std::uint8_t (&bytes)[kPatchSize]) {
    if (storeAtomically(at, bytes, kPatchSize)) return;
    static constexpr std::uint8_t kHold[] = {0xEB, 0xFE};
    if (storeAtomically(at, kHold, sizeof kHold)) {
        std::memcpy(at + 2, bytes + 2, kPatchSize - 2);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        storeAtomically(at, bytes, 2);
        return;
    }
    std::memcpy(at + 1, bytes + 1, kPatchSize - 1);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    std::atomic_ref(*at).store(bytes[0], std::memory_order_release);
}

DetourResult apply(Transaction& t, std::vector<Operation>& operations) {
    CodeArena arena;
    if (DetourResult error = prepare(operations, arena); error != kDetourNoError) return error;
    if (!arena.seal()) return kDetourAccessDenied;

    // A removal puts back what its replacement found only if the replacement is still what
    // is there: anything patched over it since would be undone with it.
    for (const Operation& d : operations) {
        if (d.detach && std::memcmp(d.target, t.patches[d.patch].jump, kPatchSize) != 0) {
            return kDetourInvalidBlock;
        }
    }

    std::vector<ChangedPage> changed;
    for (const Operation& o : operations) {
        for (std::uint8_t* page = pageOf(o.target); page < o.target + kPatchSize;
             page += memory::pageSize()) {
            if (std::any_of(changed.begin(), changed.end(),
                            [&](const ChangedPage& c) { return c.page == page; })) {
                continue;
            }
            const auto previous = memory::makeWritable(page);
            if (!previous) {
                restorePages(changed);
                return kDetourAccessDenied;
            }
            changed.push_back({page, *previous});
        }
    }

    // Nothing may allocate until the other threads run again: a stopped thread may hold the
    // allocator's lock.
    intercept::threads::Freeze freeze;
    if (!freeze.stop()) {
        restorePages(changed);
        return freeze.refusal() == intercept::threads::Freeze::Refusal::SignalTaken
                   ? kDetourStopSignalTaken
                   : kDetourThreadNotStopped;
    }

    // From here on nothing fails. The way back is in place before the jump that makes a
    // detour reachable, so a detour entered meanwhile already finds it.
    for (const Operation& o : operations) {
        if (!o.detach) std::atomic_ref(*o.pointer).store(o.trampoline, std::memory_order_release);
    }
    // Only the jump's own five bytes change: the rest of the moved instructions stay, for a
    // thread already past them. Written so that even a thread that was not stopped (a signal
    // handler of this thread) enters whole instructions.
    for (const Operation& o : operations) {
        writeEntry(o.target, o.detach ? t.patches[o.patch].original : o.jump);
    }
    for (const Operation& o : operations) memory::flushInstructionCache(o.target, kPatchSize);
    for (std::size_t i = 0; i < freeze.count(); ++i) {
        const std::uintptr_t at = freeze.instructionPointer(i);
        if (at == 0) continue;
        const std::uintptr_t place = placeAfter(at, t, operations);
        if (place != at) freeze.moveTo(i, place);
    }
    freeze.resume();
    restorePages(changed);

    std::vector<std::size_t> removed;
    for (const Operation& o : operations) {
        if (o.detach) {
            std::atomic_ref(*o.pointer)
                .store(static_cast<void*>(o.target), std::memory_order_release);
            removed.push_back(o.patch);
            continue;
        }
        Patch patch{o.target,
                    o.detour,
                    o.trampoline,
                    o.block,
                    {},
                    {},
                    o.jumpTo == o.detour ? nullptr : o.jumpTo,
                    o.trampolineSize,
                    o.places};
        std::memcpy(patch.original, o.original, kPatchSize);
        std::memcpy(patch.jump, o.jump, kPatchSize);
        t.patches.push_back(patch);
    }
    for (CodeBlock* block : arena.keep()) t.blocks.push_back(block);

    // Highest index first, so the ones still to go keep theirs.
    std::sort(removed.rbegin(), removed.rend());
    for (std::size_t index : removed) {
        CodeBlock* block = t.patches[index].block;
        t.patches.erase(t.patches.begin() + static_cast<std::ptrdiff_t>(index));
        if (--block->users == 0) {
            memory::release(block->base, block->size);
            t.blocks.erase(std::find(t.blocks.begin(), t.blocks.end(), block));
            delete block;
        }
    }
    if (t.patches.empty()) {
        release(t.patches);
        release(t.blocks);
    }
    return kDetourNoError;
}

// The target's code in this process: as much of it as is readable, and the function's end as
// the platform's records know it.
class LiveSite final : public intercept::PatchSite {
  public:
    explicit LiveSite(const std::uint8_t* target) : target_(target) {}

    std::span<const std::uint8_t> read(std::size_t wanted) override {
        return {target_, memory::readableBytes(target_, wanted)};
    }
    std::optional<std::size_t> functionExtent() override {
        return intercept::bytesToFunctionEnd(target_);
    }

  private:
    const std::uint8_t* target_;
};

// Two operations over the same bytes cannot both keep a way back into the original.
bool overlapsQueued(const Transaction& t, const std::uint8_t* target, std::size_t size) {
    return std::any_of(t.operations.begin(), t.operations.end(), [&](const Operation& other) {
        return target < other.target + other.covered && other.target < target + size;
    });
}

}  // namespace

extern "C" {

DetourResult DETOUR_API DetourTransactionBegin() {
    Transaction& t = transaction();
    std::lock_guard lock(t.mutex);
    if (t.open) return kDetourInvalidOperation;
    t.open = true;
    t.owner = std::this_thread::get_id();
    t.error = kDetourNoError;
    t.operations.clear();
    return kDetourNoError;
}

DetourResult DETOUR_API DetourAttach(void** pointer, void* detour) {
    Transaction& t = transaction();
    std::lock_guard lock(t.mutex);
    if (!ownsOpenTransaction(t)) return kDetourInvalidOperation;
    if (pointer == nullptr || *pointer == nullptr || detour == nullptr) {
        return fail(t, kDetourInvalidHandle);
    }
    auto* target = static_cast<std::uint8_t*>(*pointer);

    LiveSite site(target);
    const intercept::PatchPlan plan = intercept::planPatch(site);
    if (plan.verdict == PatchVerdict::kUnreadable) return fail(t, kDetourInvalidHandle);
    if (plan.verdict == PatchVerdict::kPrologue) return fail(t, kDetourInvalidBlock);
    const PrologueCopy& prologue = plan.prologue;

    // A detour at its own target, or inside the bytes the jump replaces, would jump to itself
    // or into a jump's middle.
    auto* detourByte = static_cast<std::uint8_t*>(detour);
    if (detourByte >= target && detourByte < target + prologue.covered) {
        return fail(t, kDetourInvalidHandle);
    }
    if (plan.verdict == PatchVerdict::kBranchIntoJump) return fail(t, kDetourInvalidBlock);

    if (overlapsQueued(t, target, prologue.covered)) return fail(t, kDetourInvalidBlock);
    Operation operation{};
    operation.pointer = pointer;
    operation.target = target;
    operation.detour = detour;
    operation.covered = prologue.covered;
    operation.prologue = prologue;
    t.operations.push_back(operation);
    return kDetourNoError;
}

DetourResult DETOUR_API DetourDetach(void** pointer, void* detour) {
    Transaction& t = transaction();
    std::lock_guard lock(t.mutex);
    if (!ownsOpenTransaction(t)) return kDetourInvalidOperation;
    if (pointer == nullptr || *pointer == nullptr || detour == nullptr) {
        return fail(t, kDetourInvalidHandle);
    }
    const auto found = std::find_if(t.patches.begin(), t.patches.end(), [&](const Patch& p) {
        return p.trampoline == *pointer && p.detour == detour;
    });
    if (found == t.patches.end()) return fail(t, kDetourInvalidHandle);
    if (overlapsQueued(t, found->target, kPatchSize)) return fail(t, kDetourInvalidBlock);
    Operation operation{};
    operation.detach = true;
    operation.pointer = pointer;
    operation.target = found->target;
    operation.detour = detour;
    operation.patch = static_cast<std::size_t>(found - t.patches.begin());
    t.operations.push_back(operation);
    return kDetourNoError;
}

DetourResult DETOUR_API DetourTransactionCommit() {
    Transaction& t = transaction();
    std::lock_guard lock(t.mutex);
    if (!ownsOpenTransaction(t)) return kDetourInvalidOperation;
    t.open = false;
    std::vector<Operation> operations;
    operations.swap(t.operations);
    if (t.error != kDetourNoError) return t.error;
    return apply(t, operations);
}

DetourResult DETOUR_API DetourTransactionAbort() {
    Transaction& t = transaction();
    std::lock_guard lock(t.mutex);
    if (!ownsOpenTransaction(t)) return kDetourInvalidOperation;
    t.open = false;
    release(t.operations);
    t.error = kDetourNoError;
    return kDetourNoError;
}

}  // extern "C"

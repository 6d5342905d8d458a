// Transactions of replacements: attach only checks and queues, commit does all the writing,
// so that a transaction with any bad attach leaves every target as it was.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "host/detours.h"
#include "intercept/memory.h"
#include "intercept/x86_decoder.h"

namespace {

using intercept::PlanStatus;
using intercept::PrologueCopy;
namespace memory = intercept::memory;

struct Attachment {
    void** pointer;
    std::uint8_t* target;
    void* detour;
    PrologueCopy prologue;
    std::uint8_t* trampoline = nullptr;
    std::uint8_t* jumpTo = nullptr;  // the detour itself, or a relay next to the target
};

struct Transaction {
    std::mutex mutex;
    bool open = false;
    DetourResult error = kDetourNoError;
    std::vector<Attachment> attachments;
};

Transaction& transaction() {
    static Transaction instance;
    return instance;
}

// Trampolines and relays of one commit. Its blocks are new, so they can be written without
// touching code that may be running; once sealed they are never written again.
class CodeArena {
  public:
    CodeArena() = default;
    CodeArena(const CodeArena&) = delete;
    CodeArena& operator=(const CodeArena&) = delete;
    ~CodeArena() {
        if (!kept_) {
            for (const Block& block : blocks_) memory::release(block.base, block.size);
        }
    }

    std::uint8_t* allocate(const void* target, std::size_t size) {
        size = (size + 15) & ~std::size_t{15};
        const auto origin = reinterpret_cast<std::uintptr_t>(target);
        auto distance = [origin](std::uintptr_t at) {
            return at > origin ? at - origin : origin - at;
        };
        for (Block& block : blocks_) {
            const auto base = reinterpret_cast<std::uintptr_t>(block.base);
            const bool reachable = distance(base) <= memory::kNearReach &&
                                   distance(base + block.size) <= memory::kNearReach;
            if (reachable && block.size - block.used >= size) {
                std::uint8_t* slot = block.base + block.used;
                block.used += size;
                return slot;
            }
        }
        const std::size_t blockSize = memory::pageSize();
        if (size > blockSize) return nullptr;
        auto* base = static_cast<std::uint8_t*>(memory::allocateNear(target, blockSize));
        if (base == nullptr) return nullptr;
        std::memset(base, 0xCC, blockSize);
        blocks_.push_back({base, blockSize, size});
        return base;
    }

    bool seal() {
        for (const Block& block : blocks_) {
            if (!memory::sealExecutable(block.base, block.size)) return false;
            memory::flushInstructionCache(block.base, block.size);
        }
        return true;
    }

    void keep() { kept_ = true; }

  private:
    struct Block {
        std::uint8_t* base;
        std::size_t size;
        std::size_t used;
    };
    std::vector<Block> blocks_;
    bool kept_ = false;
};

DetourResult fail(Transaction& t, DetourResult error) {
    if (t.error == kDetourNoError) t.error = error;
    return error;
}

std::uint8_t* pageOf(const std::uint8_t* address) {
    const auto value = reinterpret_cast<std::uintptr_t>(address);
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

// Builds every trampoline and relay; nothing outside the arena is written.
DetourResult prepare(std::vector<Attachment>& attachments, CodeArena& arena) {
    for (Attachment& a : attachments) {
        const auto target = reinterpret_cast<std::uintptr_t>(a.target);
        const auto detour = reinterpret_cast<std::uintptr_t>(a.detour);
        const bool detourNear = intercept::fitsRel32(target + intercept::kPatchSize, detour);
        const std::size_t relaySize = detourNear ? 0 : 16;
        std::uint8_t* slot = arena.allocate(a.target, relaySize + intercept::kMaxTrampolineSize);
        if (slot == nullptr) return kDetourNotEnoughMemory;
        if (detourNear) {
            a.jumpTo = static_cast<std::uint8_t*>(a.detour);
        } else {
            intercept::writeAbsoluteJump(slot, detour);
            a.jumpTo = slot;
        }
        if (!intercept::fitsRel32(target + intercept::kPatchSize,
                                  reinterpret_cast<std::uintptr_t>(a.jumpTo))) {
            return kDetourNotEnoughMemory;
        }
        a.trampoline = slot + relaySize;
        const std::size_t written = intercept::relocate(
            a.prologue, a.target, target, a.trampoline,
            reinterpret_cast<std::uintptr_t>(a.trampoline), intercept::kMaxTrampolineSize);
        if (written == 0) return kDetourInvalidBlock;  // an operand out of the trampoline's reach
    }
    return kDetourNoError;
}

DetourResult apply(std::vector<Attachment>& attachments) {
    CodeArena arena;
    if (DetourResult error = prepare(attachments, arena); error != kDetourNoError) return error;
    if (!arena.seal()) return kDetourAccessDenied;

    std::vector<ChangedPage> changed;
    for (const Attachment& a : attachments) {
        for (std::uint8_t* page = pageOf(a.target); page < a.target + a.prologue.covered;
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

    for (const Attachment& a : attachments) {
        std::uint8_t patch[intercept::kMaxTrampolineSize];
        const std::size_t jump =
            intercept::writeJump(patch, reinterpret_cast<std::uintptr_t>(a.target),
                                 reinterpret_cast<std::uintptr_t>(a.jumpTo));
        // prepare() made sure of a rel32 jump, which always fits the covered bytes.
        std::memset(patch + jump, 0xCC, a.prologue.covered - jump);
        std::memcpy(a.target, patch, a.prologue.covered);
    }
    restorePages(changed);
    for (const Attachment& a : attachments) {
        memory::flushInstructionCache(a.target, a.prologue.covered);
        *a.pointer = a.trampoline;
    }
    arena.keep();
    return kDetourNoError;
}

}  // namespace

extern "C" {

DetourResult DETOUR_API DetourTransactionBegin() {
    Transaction& t = transaction();
    std::lock_guard lock(t.mutex);
    if (t.open) return kDetourInvalidOperation;
    t.open = true;
    t.error = kDetourNoError;
    t.attachments.clear();
    return kDetourNoError;
}

DetourResult DETOUR_API DetourAttach(void** pointer, void* detour) {
    Transaction& t = transaction();
    std::lock_guard lock(t.mutex);
    if (!t.open) return kDetourInvalidOperation;
    if (pointer == nullptr || *pointer == nullptr || detour == nullptr) {
        return fail(t, kDetourInvalidHandle);
    }
    auto* target = static_cast<std::uint8_t*>(*pointer);

    constexpr std::size_t kLookAhead = 32;
    const std::size_t readable = memory::readableBytes(target, kLookAhead);
    if (readable == 0) return fail(t, kDetourInvalidHandle);
    const PrologueCopy prologue = intercept::planPrologue(target, readable);
    if (prologue.status != PlanStatus::kOk) return fail(t, kDetourInvalidBlock);

    // Two patches over the same bytes cannot both keep a way back into the original.
    for (const Attachment& other : t.attachments) {
        if (target < other.target + other.prologue.covered &&
            other.target < target + prologue.covered) {
            return fail(t, kDetourInvalidBlock);
        }
    }
    t.attachments.push_back({pointer, target, detour, prologue});
    return kDetourNoError;
}

DetourResult DETOUR_API DetourTransactionCommit() {
    Transaction& t = transaction();
    std::lock_guard lock(t.mutex);
    if (!t.open) return kDetourInvalidOperation;
    t.open = false;
    std::vector<Attachment> attachments = std::move(t.attachments);
    t.attachments.clear();
    if (t.error != kDetourNoError) return t.error;
    return apply(attachments);
}

DetourResult DETOUR_API DetourTransactionAbort() {
    Transaction& t = transaction();
    std::lock_guard lock(t.mutex);
    if (!t.open) return kDetourInvalidOperation;
    t.open = false;
    t.attachments.clear();
    t.error = kDetourNoError;
    return kDetourNoError;
}

}  // extern "C"

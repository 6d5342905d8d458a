// Which instructions a patch overwrites, and whether the function may branch back into them.
#include "intercept/x86/plan.h"

#include <algorithm>
#include <cstring>

#include "intercept/x86/code_bytes.h"

namespace intercept {
namespace {

// Clang's function sanitizer opens each function with a short jump over eight bytes of
// type data ("\xEB\x06v2" and a 32-bit offset). The skipped bytes belong to the function.
bool isSanitizerPrologue(const std::uint8_t* code, std::size_t available) {
    static constexpr std::uint8_t kSignature[] = {0xEB, 0x06, 'v', '2'};
    return available >= 8 && std::memcmp(code, kSignature, sizeof kSignature) == 0;
}

}  // namespace

PrologueCopy planPrologue(const std::uint8_t* code, std::size_t available) {
    PrologueCopy copy;
    std::size_t offset = 0;
    while (offset < kPatchSize) {
        Instruction instruction = decodeInstruction(code + offset, available - offset);
        if (instruction.length == 0) {
            copy.status = PlanStatus::kUndecodable;
            return copy;
        }
        if (instruction.flow == Flow::kUnrelocatable) {
            copy.status = PlanStatus::kUnrelocatable;
            return copy;
        }
        std::size_t end = offset + instruction.length;
        const bool ends = instruction.flow == Flow::kEnd || instruction.flow == Flow::kJump;
        if (ends && end < kPatchSize) {
            if (!isSanitizerPrologue(code + offset, available - offset)) {
                // Whatever follows may be padding or another function.
                copy.status = PlanStatus::kTooShort;
                return copy;
            }
            end = offset + 8;
        }
        copy.instructions[copy.count++] = instruction;
        offset = end;
        if (ends) {
            copy.endsFunction = true;
            break;
        }
    }
    copy.covered = offset;

    // A branch back into the overwritten bytes would land in the middle of the patch.
    std::size_t at = 0;
    for (std::size_t n = 0; n < copy.count; ++n) {
        const Instruction& instruction = copy.instructions[n];
        if (isRelativeBranch(instruction.flow)) {
            const std::int64_t target =
                static_cast<std::int64_t>(at + instruction.length) + instruction.branchDisplacement;
            if (target >= 0 && target < static_cast<std::int64_t>(copy.covered)) {
                copy.status = PlanStatus::kBranchIntoPatch;
                return copy;
            }
        }
        at += instruction.length;
    }
    copy.status = PlanStatus::kOk;
    return copy;
}

namespace {

bool landsIn(std::int64_t target, std::size_t from, std::size_t to) {
    return target >= static_cast<std::int64_t>(from) && target < static_cast<std::int64_t>(to);
}

// Every byte from `begin` on is taken as a possible start of a relative branch.
bool anyByteBranchesInto(const std::uint8_t* code, std::size_t begin, std::size_t size,
                         std::size_t from, std::size_t to) {
    for (std::size_t p = begin; p < size; ++p) {
        const std::uint8_t b = code[p];
        const bool rel8 = (b >= 0x70 && b <= 0x7F) || (b >= 0xE0 && b <= 0xE3) || b == 0xEB;
        if (rel8 && p + 2 <= size &&
            landsIn(static_cast<std::int64_t>(p + 2) + static_cast<std::int8_t>(code[p + 1]), from,
                    to)) {
            return true;
        }
        if ((b == 0xE8 || b == 0xE9) && p + 5 <= size &&
            landsIn(static_cast<std::int64_t>(p + 5) + readInt32(code + p + 1), from, to)) {
            return true;
        }
        if (b == 0x0F && p + 6 <= size && (code[p + 1] & 0xF0) == 0x80 &&
            landsIn(static_cast<std::int64_t>(p + 6) + readInt32(code + p + 2), from, to)) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool branchesInto(const std::uint8_t* code, std::size_t size, bool wholeFunction, std::size_t from,
                  std::size_t to) {
    std::size_t offset = 0;
    std::int64_t furthest = 0;  // the furthest place an earlier forward branch leads to
    if (isSanitizerPrologue(code, size)) offset = 8;  // type data, not instructions
    while (offset < size) {
        const Instruction instruction = decodeInstruction(code + offset, size - offset);
        if (instruction.length == 0) {
            // Out of step with the instructions, or something the decoder refuses: no
            // instruction boundary can be trusted from here on.
            return anyByteBranchesInto(code, offset, size, from, to);
        }
        const auto next = static_cast<std::int64_t>(offset + instruction.length);
        const bool relative =
            isRelativeBranch(instruction.flow) ||
            (instruction.flow == Flow::kUnrelocatable && instruction.branchDisplacement != 0);
        if (relative) {
            const std::int64_t target = next + instruction.branchDisplacement;
            if (landsIn(target, from, to)) return true;
            // Calls leave the function; only branches within it make it longer.
            if (instruction.flow != Flow::kCall) furthest = std::max(furthest, target);
        }
        const bool stops = instruction.flow == Flow::kEnd || instruction.flow == Flow::kJump;
        if (!wholeFunction && stops && next > furthest) return false;
        offset = static_cast<std::size_t>(next);
    }
    return false;
}

PatchPlan planPatch(PatchSite& site) {
    PatchPlan plan;
    const std::span<const std::uint8_t> head = site.read(kLookAhead);
    if (head.empty()) return plan;
    plan.prologue = planPrologue(head.data(), head.size());
    if (plan.prologue.status != PlanStatus::kOk) {
        plan.verdict = PatchVerdict::kPrologue;
        return plan;
    }
    // Once the jump is in place, the bytes after its first instruction hold the middle of the
    // jump: a branch of the function's own body that lands there runs garbage.
    const std::optional<std::size_t> extent = site.functionExtent();
    const std::span<const std::uint8_t> body = site.read(extent ? *extent : kSearchedWithoutRecord);
    const bool wholeFunction = extent && body.size() == *extent;
    plan.verdict = branchesInto(body.data(), body.size(), wholeFunction,
                                plan.prologue.instructions[0].length, plan.prologue.covered)
                       ? PatchVerdict::kBranchIntoJump
                       : PatchVerdict::kAccepted;
    return plan;
}

}  // namespace intercept

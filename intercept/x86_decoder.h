// Length decoding and relocation of the x86-64 instructions found at the start of functions.
// Legacy, VEX and EVEX encodings are understood. Opcodes the processor does not define are
// refused, and so are the invalid forms that neighbour real ones (operand kinds, LOCK,
// reserved x87 forms, a vvvv or EVEX V' that names a register the instruction does not have,
// EVEX's reserved vector length), so that data is not taken for code; the finer rules of the
// vector extensions (which lengths and W an instruction takes) are not checked. What cannot
// be moved safely is refused too (16-bit branch targets, EIP-relative operands, AMD's XOP
// and 3DNow!). A patch thus never splits an instruction or moves one whose meaning depends
// on its place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace intercept {

enum class Flow : std::uint8_t {
    kNext,           // execution continues with the next instruction
    kEnd,            // ret, int3, ud2, an indirect jump: the function does not go on here
    kJump,           // jmp rel8 / rel32
    kConditional,    // jcc rel8 / rel32
    kCall,           // call rel32
    kUnrelocatable,  // loop, jrcxz and the like: decodable but not movable
};

struct Instruction {
    std::size_t length = 0;  // 0: not decodable
    Flow flow = Flow::kNext;
    // Offset of a RIP-relative disp32 inside the instruction, 0 when there is none.
    std::size_t ripDisplacementAt = 0;
    std::int32_t branchDisplacement = 0;  // of kJump, kConditional and kCall
    std::uint8_t condition = 0;           // low nibble of the jcc opcode
};

// Decodes one instruction from at most `available` bytes.
Instruction decodeInstruction(const std::uint8_t* code, std::size_t available);

inline constexpr std::size_t kPatchSize = 5;  // E9 rel32
inline constexpr std::size_t kMaxPrologueInstructions = kPatchSize;

enum class PlanStatus : std::uint8_t {
    kOk,
    kUndecodable,      // an instruction the decoder does not know
    kTooShort,         // the function ends before the patch would fit
    kBranchIntoPatch,  // a branch in the moved bytes lands inside them
    kUnrelocatable,    // an instruction that cannot run from another place
};

// The whole instructions that a patch at `code` overwrites.
struct PrologueCopy {
    PlanStatus status = PlanStatus::kUndecodable;
    std::size_t covered = 0;  // bytes overwritten: kPatchSize or more
    std::size_t count = 0;
    Instruction instructions[kMaxPrologueInstructions + 1]{};
    bool endsFunction = false;  // the last moved instruction never falls through
};

PrologueCopy planPrologue(const std::uint8_t* code, std::size_t available);

// Whether the function starting at `code` may branch into its bytes [from, to). With
// `wholeFunction`, the `size` bytes are the function exactly; otherwise they are only what
// can be read, and its end is taken as the first instruction that does not fall through
// once no earlier branch leads past it. Bytes that do not decode are searched for anything
// that could be such a branch, so an unsure answer is yes.
bool branchesInto(const std::uint8_t* code, std::size_t size, bool wholeFunction, std::size_t from,
                  std::size_t to);

// Absolute addresses the moved instructions of `copy` refer to: RIP-relative operands and
// branch targets, plus the rest of the original the trampoline returns to. The trampoline
// must lie within rel32 reach of each. Returns how many were written to `out`.
inline constexpr std::size_t kMaxReferences = kMaxPrologueInstructions + 2;
std::size_t referencedAddresses(const PrologueCopy& copy, const std::uint8_t* source,
                                std::uintptr_t sourceAddress, std::uintptr_t* out);

// Matching places of a trampoline and its original: where a thread stopped at one resumes
// in the other. Each moved instruction's start, the inner steps of a branch or call that
// grew into several instructions, and the jump back.
struct PlacePair {
    std::size_t trampolineOffset;
    std::uintptr_t original;
};
struct TrampolineMap {
    std::size_t count = 0;
    PlacePair pairs[2 * kMaxPrologueInstructions + 1];
};

// Upper bound of what relocate() writes for any prologue.
inline constexpr std::size_t kMaxTrampolineSize = 112;

// Writes the moved instructions of `copy`, re-pointed for `outAddress`, then a jump back to
// the rest of the original at `sourceAddress + covered`. `source` holds the original bytes
// (normally the very memory at sourceAddress). Returns the bytes written, or 0 when a
// RIP-relative operand would be out of reach from the new place. `map`, when given,
// receives the matching places.
std::size_t relocate(const PrologueCopy& copy, const std::uint8_t* source,
                     std::uintptr_t sourceAddress, std::uint8_t* out, std::uintptr_t outAddress,
                     std::size_t capacity, TrampolineMap* map = nullptr);

// A jump from `from` to `to`: E9 rel32 where it reaches, otherwise FF 25 with the address.
std::size_t writeJump(std::uint8_t* out, std::uintptr_t from, std::uintptr_t to);
std::size_t writeAbsoluteJump(std::uint8_t* out, std::uintptr_t to);
inline constexpr std::size_t kAbsoluteJumpSize = 14;

bool fitsRel32(std::uintptr_t nextInstruction, std::uintptr_t target);

}  // namespace intercept

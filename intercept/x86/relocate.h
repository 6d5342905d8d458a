// Moving the instructions a patch overwrites: the addresses they refer to, and the trampoline
// that runs them from another place and jumps back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "intercept/x86/plan.h"

namespace intercept {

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

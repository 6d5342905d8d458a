// Zydis as the judge of our decoder and relocation, shared by the oracle tests and the sweep
// of the machine's libraries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "intercept/x86/plan.h"

namespace oracle {

enum class Agreement {
    kBothDecode,  // and they agree
    kOnlyOurs,    // Zydis refuses what we measure: nothing to compare
    kOnlyZydis,   // we refuse: allowed
    kNeither,
    kMismatch,
};

struct Comparison {
    Agreement agreement;
    std::string detail;      // for a mismatch: what differs, with the bytes
    std::size_t length = 0;  // Zydis's, else ours, else 0
};

// Our decoder against Zydis on the instruction at `code`, taken to lie at `address`: length,
// offset of a RIP displacement, kind and target of a relative branch, and whether the flow
// ends there.
Comparison compareInstruction(const std::uint8_t* code, std::size_t available,
                              std::uint64_t address);

// Whether the `written` bytes at `out`, run from `outAddress`, reach the same absolute
// addresses in the same order and in the same way (memory operand, call, jump, condition)
// as the moved instructions of `copy` do from `sourceAddress`, and return to the original
// after them unless it ended there. Empty when they do, otherwise what differs.
std::string checkRelocation(const intercept::PrologueCopy& copy, const std::uint8_t* source,
                            std::uint64_t sourceAddress, const std::uint8_t* out,
                            std::size_t written, std::uint64_t outAddress);

// Zydis's length of the instruction at `code`, 0 when it refuses it.
std::size_t zydisLength(const std::uint8_t* code, std::size_t available);

// Whether Zydis refuses the VEX or EVEX instruction at `code` only for fields left in a state
// that names nothing: a vvvv other than 1111 or an EVEX V' of 0 where the instruction has no
// register there, or EVEX's reserved L'L = 11. Such bytes are no instruction, and a decoder
// that takes them reads data as code.
bool refusedForAnIdleField(const std::uint8_t* code, std::size_t available);

std::string hex(const std::uint8_t* bytes, std::size_t size);

}  // namespace oracle

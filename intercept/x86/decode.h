// Length decoding of the x86-64 instructions found at the start of functions. Legacy, VEX and
// EVEX encodings are understood. Opcodes the processor does not define are refused, and so
// are the invalid forms that neighbour real ones (operand kinds, LOCK, reserved x87 forms, a
// vvvv or EVEX V' that names a register the instruction does not have, EVEX's reserved vector
// length), so that data is not taken for code; the finer rules of the vector extensions
// (which lengths and W an instruction takes) are not checked. What cannot be moved safely is
// refused too (16-bit branch targets, EIP-relative operands, AMD's XOP and 3DNow!). A patch
// thus never splits an instruction or moves one whose meaning depends on its place.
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

inline bool isRelativeBranch(Flow flow) {
    return flow == Flow::kJump || flow == Flow::kConditional || flow == Flow::kCall;
}

}  // namespace intercept

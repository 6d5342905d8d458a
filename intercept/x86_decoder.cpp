#include "intercept/x86_decoder.h"

#include <algorithm>
#include <cstring>

namespace intercept {
namespace {

enum class Immediate : std::uint8_t {
    kNone,
    kByte,
    kWord,
    kZ,      // 16 bits with an operand-size prefix, else 32
    kV,      // 64 bits with REX.W, 16 with an operand-size prefix, else 32
    kEnter,  // imm16 then imm8
    kMoffs,  // an absolute address: 8 bytes, 4 with an address-size prefix
};

struct Form {
    bool valid = true;
    bool modrm = false;
    Immediate immediate = Immediate::kNone;
    Flow flow = Flow::kNext;
    std::uint8_t relative = 0;  // size of a branch displacement
};

constexpr Form invalid() {
    return Form{false};
}
constexpr Form plain(Immediate imm = Immediate::kNone) {
    return Form{true, false, imm};
}
constexpr Form withModrm(Immediate imm = Immediate::kNone) {
    return Form{true, true, imm};
}
constexpr Form branch(Flow flow, std::uint8_t size) {
    return Form{true, false, Immediate::kNone, flow, size};
}

bool isLegacyPrefix(std::uint8_t b) {
    switch (b) {
        case 0x26:
        case 0x2E:
        case 0x36:
        case 0x3E:
        case 0x64:
        case 0x65:
        case 0x66:
        case 0x67:
        case 0xF0:
        case 0xF2:
        case 0xF3:
            return true;
        default:
            return false;
    }
}

Form oneByteForm(std::uint8_t op) {
    if (op < 0x40) {
        switch (op & 7) {
            case 0:
            case 1:
            case 2:
            case 3:
                return withModrm();
            case 4:
                return plain(Immediate::kByte);
            case 5:
                return plain(Immediate::kZ);
            default:
                return invalid();  // push/pop of segments, BCD adjustments, prefixes
        }
    }
    if (op >= 0x50 && op <= 0x5F) return plain();
    if (op >= 0x70 && op <= 0x7F) return branch(Flow::kConditional, 1);
    if (op >= 0x84 && op <= 0x8F) return withModrm();  // 8F with ModRM.reg != 0: XOP, below
    if (op >= 0x90 && op <= 0x9F && op != 0x9A) return plain();
    if (op >= 0xA0 && op <= 0xA3) return plain(Immediate::kMoffs);
    if (op >= 0xB0 && op <= 0xB7) return plain(Immediate::kByte);
    if (op >= 0xB8 && op <= 0xBF) return plain(Immediate::kV);
    if (op >= 0xD8 && op <= 0xDF) return withModrm();  // x87
    switch (op) {
        case 0x63:
            return withModrm();
        case 0x68:
            return plain(Immediate::kZ);
        case 0x69:
            return withModrm(Immediate::kZ);
        case 0x6A:
            return plain(Immediate::kByte);
        case 0x6B:
            return withModrm(Immediate::kByte);
        case 0x6C:
        case 0x6D:
        case 0x6E:
        case 0x6F:
            return plain();
        case 0x80:
            return withModrm(Immediate::kByte);
        case 0x81:
            return withModrm(Immediate::kZ);
        case 0x83:
            return withModrm(Immediate::kByte);
        case 0xA4:
        case 0xA5:
        case 0xA6:
        case 0xA7:
            return plain();
        case 0xA8:
            return plain(Immediate::kByte);
        case 0xA9:
            return plain(Immediate::kZ);
        case 0xAA:
        case 0xAB:
        case 0xAC:
        case 0xAD:
        case 0xAE:
        case 0xAF:
            return plain();
        case 0xC0:
        case 0xC1:
            return withModrm(Immediate::kByte);
        case 0xC2:
        case 0xCA:
            return Form{true, false, Immediate::kWord, Flow::kEnd};
        case 0xC3:
        case 0xCB:
        case 0xCC:
        case 0xCF:
            return Form{true, false, Immediate::kNone, Flow::kEnd};
        case 0xC6:
            return withModrm(Immediate::kByte);
        case 0xC7:
            return withModrm(Immediate::kZ);
        case 0xC8:
            return plain(Immediate::kEnter);
        case 0xC9:
            return plain();
        case 0xCD:
            return plain(Immediate::kByte);
        case 0xD0:
        case 0xD1:
        case 0xD2:
        case 0xD3:
            return withModrm();
        case 0xD7:
            return plain();
        case 0xE0:
        case 0xE1:
        case 0xE2:
        case 0xE3:
            return branch(Flow::kUnrelocatable, 1);
        case 0xE4:
        case 0xE5:
        case 0xE6:
        case 0xE7:
            return plain(Immediate::kByte);
        case 0xE8:
            return branch(Flow::kCall, 4);
        case 0xE9:
            return branch(Flow::kJump, 4);
        case 0xEB:
            return branch(Flow::kJump, 1);
        case 0xEC:
        case 0xED:
        case 0xEE:
        case 0xEF:
            return plain();
        case 0xF1:
        case 0xF5:
            return plain();
        case 0xF4:  // hlt
            return Form{true, false, Immediate::kNone, Flow::kEnd};
        case 0xF6:
        case 0xF7:
            return withModrm();  // the immediate depends on ModRM.reg
        case 0xF8:
        case 0xF9:
        case 0xFA:
        case 0xFB:
        case 0xFC:
        case 0xFD:
            return plain();
        case 0xFE:
        case 0xFF:
            return withModrm();
        default:               // 62, C4 and C5 are EVEX and VEX, decoded apart
            return invalid();  // far forms, opcodes invalid in 64-bit mode
    }
}

Form twoByteForm(std::uint8_t op) {
    if (op >= 0x80 && op <= 0x8F) return branch(Flow::kConditional, 4);
    if (op >= 0xC8 && op <= 0xCF) return plain();  // bswap
    switch (op) {
        case 0x05:
        case 0x06:
        case 0x08:
        case 0x09:
        case 0x30:
        case 0x31:
        case 0x32:
        case 0x33:
        case 0x34:
        case 0x37:
        case 0x77:
        case 0xA0:
        case 0xA1:
        case 0xA2:
        case 0xA8:
        case 0xA9:
        case 0xAA:
            return plain();
        case 0x07:  // sysret
        case 0x0B:  // ud2
        case 0x35:  // sysexit
            return Form{true, false, Immediate::kNone, Flow::kEnd};
        case 0xB9:  // ud1
        case 0xFF:  // ud0
            return Form{true, true, Immediate::kNone, Flow::kEnd};
        case 0x0F:  // 3DNow!: its opcode follows the operands
            return invalid();
        case 0x70:
        case 0x71:
        case 0x72:
        case 0x73:
        case 0xA4:
        case 0xAC:
        case 0xBA:
        case 0xC2:
        case 0xC4:
        case 0xC5:
        case 0xC6:
            return withModrm(Immediate::kByte);
        case 0x04:
        case 0x0A:
        case 0x0C:
        case 0x0E:
        case 0x24:
        case 0x25:
        case 0x26:
        case 0x27:
        case 0x36:
        case 0x39:
        case 0x3B:
        case 0x3C:
        case 0x3D:
        case 0x3E:
        case 0x3F:
        case 0x7A:
        case 0x7B:
            return invalid();
        default:
            return withModrm();
    }
}

// x87 forms the processor decodes, per opcode D8..DF: one bit per ModRM.reg of the memory
// forms, one bit per register form (ModRM C0..FF). The others are reserved (#UD).
struct X87Forms {
    std::uint8_t memory;
    std::uint64_t registers;
};
constexpr X87Forms kX87Forms[8] = {
    {0xFF, 0xFFFFFFFFFFFFFFFF}, {0xFD, 0xFFFF7F33FF01FFFF}, {0xFF, 0x00000200FFFFFFFF},
    {0xAF, 0x00FFFF1FFFFFFFFF}, {0xFF, 0xFFFFFFFFFFFFFFFF}, {0xDF, 0x0000FFFFFFFFFFFF},
    {0xFF, 0xFFFFFFFF02FFFFFF}, {0xFF, 0x00FFFF01FFFFFFFF},
};

// Opcodes that exist in some VEX or EVEX form: one bit per opcode, per opcode map and
// implied prefix (pp: none, 66, F3, F2). Opcodes with no bit are undefined (#UD). The
// instruction set up to AVX-512, AVX512-FP16 and AMX; not the VEX branches of the Xeon Phi
// coprocessors (map 1, 84 and 85), which no other processor decodes. The oracle tests check
// every bit.
using OpcodeBits = std::uint64_t[4][4];
constexpr OpcodeBits kVexMap1 = {
    {0x0000CB0001FF0000, 0x00800000FFFF0FFE, 0x0000400003AF0000, 0x0000000000000044},
    {0x0000CB0000FF0000, 0xF07FFFFFFFF30CF6, 0x00000000030F0000, 0x7FFEFFFFFFFF0074},
    {0x0000340000470000, 0xC0018000FF0E0000, 0x3100400000000000, 0x0000004000000004},
    {0x0000340000070000, 0x30010000F7020000, 0x10004000000C0000, 0x0001004000010004},
};
constexpr OpcodeBits kVexMap2 = {
    {0x0000000000000000, 0x0000000040000200, 0x0000000000000000, 0x00AC000000000000},
    {0xFFFFFF3F77C8FFFF, 0x03000000470F0AE3, 0xFFC0FFC0FFCF5000, 0x00800000F8008000},
    {0x0000000000000000, 0x0000000050000800, 0x0000000000000000, 0x00A0000000000000},
    {0x0000000000000000, 0x0000000040000A00, 0x0000000000000000, 0x00E0000000000000},
};
constexpr OpcodeBits kVexMap3 = {
    {0x0000000000000000, 0x0000000000000000, 0x0000000000000000, 0x0000000000000000},
    {0x430F000723F0FF77, 0xFF00FF0FF0001F57, 0x0000000000000000, 0x000000008000C000},
    {0x0000000000000000, 0x0000000000000000, 0x0000000000000000, 0x0000000000000000},
    {0x0000000000000000, 0x0000000000000000, 0x0000000000000000, 0x0001000000000000},
};
constexpr OpcodeBits kEvexMap1 = {
    {0x0000CB0000FF0000, 0x03000000FFF20000, 0x0000000000000000, 0x0000000000000044},
    {0x0000CB0000FF0000, 0xCF7FFFFFFFF20000, 0x0000000000000000, 0x7F7EFFFFFF7E0074},
    {0x0000340000470000, 0xCF018000FF020000, 0x0000000000000000, 0x0000004000000004},
    {0x0000340000070000, 0x8F018000F7020000, 0x0000000000000000, 0x0000004000000004},
};
constexpr OpcodeBits kEvexMap2 = {
    {0x0000000000000000, 0x0000000000000000, 0x0000000000000000, 0x0000000000000000},
    {0xFFFF3FFFFF7F3811, 0xFFEF007C0F3FF0FD, 0xFFF0FFCFFFCFAF08, 0x00000000F000BD10},
    {0x073F07FF003F0000, 0x0004000000040000, 0x0000000000000000, 0x0000000000000000},
    {0x0000000000000000, 0x00040100000C0000, 0x00000C000C000000, 0x0000000000000000},
};
constexpr OpcodeBits kEvexMap3 = {
    {0x000000C000000500, 0x000000C000C00000, 0x0000000000000000, 0x0000000000000004},
    {0xCF0000EFEFF08F3B, 0x000F00C000F3001C, 0x0000000000000000, 0x000000000000C000},
    {0x0000000000000000, 0x0000000000000000, 0x0000000000000000, 0x0000000000000004},
    {0x0000000000000000, 0x0000000000000000, 0x0000000000000000, 0x0000000000000000},
};
constexpr OpcodeBits kEvexMap5 = {
    {0x0000C00020000000, 0x33000000FF020000, 0x0000000000000000, 0x0000000000000000},
    {0x0000000020000000, 0x7F0040000C000000, 0x0000000000000000, 0x0000000000000000},
    {0x0000340000030000, 0x2B000000FF020000, 0x0000000000000000, 0x0000000000000000},
    {0x0000000000000000, 0x2400000004000000, 0x0000000000000000, 0x0000000000000000},
};
constexpr OpcodeBits kEvexMap6 = {
    {0x0000000000080000, 0x0000000000000000, 0x0000000000000000, 0x0000000000000000},
    {0x0000300000080000, 0x000000000000F00C, 0xFFC0FFC0FFC00000, 0x0000000000000000},
    {0x0000000000000000, 0x0000000000C00000, 0x0000000000000000, 0x0000000000C00000},
    {0x0000000000000000, 0x0000000000C00000, 0x0000000000000000, 0x0000000000C00000},
};

// Of those, the opcodes with no operand in vvvv, which must then read 1111 (it is stored
// inverted), as EVEX's V' must read 1: anything else raises #UD. Where the forms of one
// opcode differ, the rules in vvvvUnused decide. The oracle tests check every bit.
constexpr OpcodeBits kVexMap1NoVvvv = {
    {0x0000CB00018B0000, 0x008000000C0F0318, 0x00004000030F0000, 0x0000000000000000},
    {0x0000CB00008B0000, 0xC001C0000C030010, 0x00000000030F0000, 0x008000C000C00020},
    {0x0000300000470000, 0xC001800008000000, 0x3100400000000000, 0x0000004000000000},
    {0x0000300000070000, 0x0001000000000000, 0x10004000000C0000, 0x0001004000000000},
};
constexpr OpcodeBits kVexMap2NoVvvv = {
    {0x0000000000000000, 0x0000000000000200, 0x0000000000000000, 0x0000000000000000},
    {0x003F043F7788C000, 0x0300000007000A02, 0x0000000000000000, 0x0000000008000000},
    {0x0000000000000000, 0x0000000000000800, 0x0000000000000000, 0x0000000000000000},
    {0x0000000000000000, 0x0000000000000A00, 0x0000000000000000, 0x0000000000000000},
};
constexpr OpcodeBits kVexMap3NoVvvv = {
    {0x0000000000000000, 0x0000000000000000, 0x0000000000000000, 0x0000000000000000},
    {0x420F000022F00333, 0x0000000F00000000, 0x0000000000000000, 0x0000000080000000},
    {0x0000000000000000, 0x0000000000000000, 0x0000000000000000, 0x0000000000000000},
    {0x0000000000000000, 0x0000000000000000, 0x0000000000000000, 0x0001000000000000},
};
constexpr OpcodeBits kEvexMap1NoVvvv = {
    {0x0000CB00008B0000, 0x030000000C020000, 0x0000000000000000, 0x0000000000000000},
    {0x0000CB00008B0000, 0xCF01C0000C020000, 0x0000000000000000, 0x000000C000400020},
    {0x0000300000470000, 0xC701800008000000, 0x0000000000000000, 0x0000004000000000},
    {0x0000300000070000, 0x8701800000000000, 0x0000000000000000, 0x0000004000000000},
};
constexpr OpcodeBits kEvexMap2NoVvvv = {
    {0x0000000000000000, 0x0000000000000000, 0x0000000000000000, 0x0000000000000000},
    {0x003F043FFF080000, 0x1F00000C0F305014, 0x0000000F000F0F00, 0x00000000000015D0},
    {0x073F073F003F0000, 0x0004000000000000, 0x0000000000000000, 0x0000000000000000},
    {0x0000000000000000, 0x0000000000000000, 0x0000000000000000, 0x0000000000000000},
};
constexpr OpcodeBits kEvexMap3NoVvvv = {
    {0x0000004000000100, 0x000000C000400000, 0x0000000000000000, 0x0000000000000000},
    {0x0A0000402AF00333, 0x000000C000400000, 0x0000000000000000, 0x0000000000000000},
    {0x0000000000000000, 0x0000000000000000, 0x0000000000000000, 0x0000000000000000},
    {0x0000000000000000, 0x0000000000000000, 0x0000000000000000, 0x0000000000000000},
};
constexpr OpcodeBits kEvexMap5NoVvvv = {
    {0x0000C00000000000, 0x330000000C020000, 0x0000000000000000, 0x0000000000000000},
    {0x0000000020000000, 0x7F0040000C000000, 0x0000000000000000, 0x0000000000000000},
    {0x0000300000030000, 0x2300000008000000, 0x0000000000000000, 0x0000000000000000},
    {0x0000000000000000, 0x2400000000000000, 0x0000000000000000, 0x0000000000000000},
};
constexpr OpcodeBits kEvexMap6NoVvvv = {
    {0x0000000000000000, 0x0000000000000000, 0x0000000000000000, 0x0000000000000000},
    {0x0000000000080000, 0x0000000000005004, 0x0000000000000000, 0x0000000000000000},
    {0x0000000000000000, 0x0000000000000000, 0x0000000000000000, 0x0000000000000000},
    {0x0000000000000000, 0x0000000000000000, 0x0000000000000000, 0x0000000000000000},
};

// The same for the three-byte maps 0F 38 and 0F 3A, by mandatory prefix (none, 66, F3, F2).
constexpr OpcodeBits kMap0F38 = {
    {0x0000000070000FFF, 0x0000000000000000, 0x0000000000000000, 0x0243000000003F00},
    {0xFFBF0F3F70B10FFF, 0x0000000000000003, 0x0000000000000007, 0x01630000F8008000},
    {0x0000000000000000, 0x0000000000000000, 0x0000000000000000, 0x0D400000F1000000},
    {0x0000000000000000, 0x0000000000000000, 0x0000000000000000, 0x0103000000000000},
};
constexpr OpcodeBits kMap0F3A = {
    {0x0000000000008000, 0x0000000000000000, 0x0000000000000000, 0x0000000000001000},
    {0x0000000700F0FF00, 0x0000000F00000017, 0x0000000000000000, 0x000000008000C000},
    {0x0000000000000000, 0x0000000000000000, 0x0000000000000000, 0x0001000000000000},
    {0x0000000000000000, 0x0000000000000000, 0x0000000000000000, 0x0000000000000000},
};

const OpcodeBits* vectorOpcodes(bool evex, std::uint8_t map) {
    switch (map) {
        case 1:
            return evex ? &kEvexMap1 : &kVexMap1;
        case 2:
            return evex ? &kEvexMap2 : &kVexMap2;
        case 3:
            return evex ? &kEvexMap3 : &kVexMap3;
        case 5:
            return evex ? &kEvexMap5 : nullptr;
        case 6:
            return evex ? &kEvexMap6 : nullptr;
        default:
            return nullptr;
    }
}

bool hasBit(const std::uint64_t (&bits)[4], std::uint8_t n) {
    return ((bits[n / 64] >> (n % 64)) & 1) != 0;
}

const OpcodeBits* vectorOpcodesWithoutVvvv(bool evex, std::uint8_t map) {
    switch (map) {
        case 1:
            return evex ? &kEvexMap1NoVvvv : &kVexMap1NoVvvv;
        case 2:
            return evex ? &kEvexMap2NoVvvv : &kVexMap2NoVvvv;
        case 3:
            return evex ? &kEvexMap3NoVvvv : &kVexMap3NoVvvv;
        case 5:
            return evex ? &kEvexMap5NoVvvv : nullptr;
        case 6:
            return evex ? &kEvexMap6NoVvvv : nullptr;
        default:
            return nullptr;
    }
}

// Whether the vector instruction has no operand in vvvv. `length` is VEX.L.
bool vvvvUnused(bool evex, std::uint8_t map, std::uint8_t pp, std::uint8_t opcode,
                bool registerForm, std::uint8_t length) {
    // movss, movsd and movsh merge a second register in only between registers.
    if (registerForm && (map == 1 || map == 5) && pp >= 2 && (opcode == 0x10 || opcode == 0x11)) {
        return false;
    }
    // kand, kandn, kor, kxnor and kxor with L = 0: the Xeon Phi's two-operand forms.
    if (!evex && map == 1 && pp == 0 && length == 0 &&
        (opcode == 0x41 || opcode == 0x42 || (opcode >= 0x45 && opcode <= 0x47))) {
        return true;
    }
    const OpcodeBits* unused = vectorOpcodesWithoutVvvv(evex, map);
    return unused != nullptr && hasBit((*unused)[pp], opcode);
}

// EVEX gathers, scatters and their prefetches: V' extends the vector index, not vvvv.
bool extendsVectorIndex(std::uint8_t map, std::uint8_t pp, std::uint8_t opcode) {
    return map == 2 && pp == 1 &&
           ((opcode & 0xFC) == 0x90 || (opcode & 0xFC) == 0xA0 || opcode == 0xC6 || opcode == 0xC7);
}

bool x87FormExists(std::uint8_t opcode, std::uint8_t modrm) {
    const X87Forms& forms = kX87Forms[opcode - 0xD8];
    if (modrm >= 0xC0) return ((forms.registers >> (modrm - 0xC0)) & 1) != 0;
    return ((forms.memory >> ((modrm >> 3) & 7)) & 1) != 0;
}

// Whether LOCK may precede the instruction: only read-modify-write forms with a memory
// destination take it; on anything else the processor raises #UD.
bool takesLock(bool twoByte, std::uint8_t opcode, bool modrm, std::uint8_t reg, std::uint8_t mod) {
    if (!modrm || mod == 3) return false;
    if (!twoByte) {
        if (opcode < 0x38) return (opcode & 7) <= 1;  // add, or, adc, sbb, and, sub, xor
        switch (opcode) {
            case 0x80:
            case 0x81:
            case 0x83:
                return reg != 7;  // not cmp
            case 0x86:
            case 0x87:
                return true;  // xchg
            case 0xF6:
            case 0xF7:
                return reg == 2 || reg == 3;  // not, neg
            case 0xFE:
            case 0xFF:
                return reg <= 1;  // inc, dec
            default:
                return false;
        }
    }
    switch (opcode) {
        case 0xAB:  // bts
        case 0xB3:  // btr
        case 0xBB:  // btc
        case 0xB0:  // cmpxchg
        case 0xB1:
        case 0xC0:  // xadd
        case 0xC1:
            return true;
        case 0xBA:
            return reg >= 5;  // bts, btr, btc with an immediate
        case 0xC7:
            return reg == 1;  // cmpxchg8b, cmpxchg16b
        default:
            return false;
    }
}

// ModRM, then SIB and displacement as ModRM asks, from code[i]. Notes a RIP-relative
// displacement in `out`. False when they do not fit or the form is refused.
bool readOperand(const std::uint8_t* code, std::size_t& i, std::size_t available, bool address32,
                 bool registerOnly, std::uint8_t& modrm, Instruction& out) {
    if (i >= available) return false;
    modrm = code[i++];
    const std::uint8_t mod = registerOnly ? 3 : modrm >> 6, rm = modrm & 7;
    if (mod == 3) return true;
    std::size_t displacement = mod == 1 ? 1 : mod == 2 ? 4 : 0;
    if (rm == 4) {
        if (i >= available) return false;
        const std::uint8_t sib = code[i++];
        if (mod == 0 && (sib & 7) == 5) displacement = 4;
    } else if (mod == 0 && rm == 5) {
        if (address32) return false;  // EIP-relative: nobody writes this
        out.ripDisplacementAt = i;
        displacement = 4;
    }
    i += displacement;
    return true;
}

// A VEX (C4, C5) or EVEX (62) instruction whose escape byte is at code[i].
Instruction decodeVector(const std::uint8_t* code, std::size_t i, std::size_t available,
                         bool address32) {
    const std::uint8_t escape = code[i++];
    const bool evex = escape == 0x62;
    const std::size_t payload = escape == 0xC5 ? 1 : escape == 0xC4 ? 2 : 3;
    if (i + payload >= available) return {};  // the payload and the opcode byte
    const std::uint8_t* p = code + i;
    std::uint8_t map = 1;
    // The byte with vvvv (stored inverted) and the vector length, which also carry pp.
    const std::uint8_t fields = escape == 0xC5 ? p[0] : p[1];
    if (escape == 0xC4) {
        map = p[0] & 0x1F;
    } else if (evex) {
        if ((p[0] & 0x08) != 0 || (p[1] & 0x04) == 0) return {};  // fixed bits of EVEX
        map = p[0] & 7;
    }
    const std::uint8_t pp = fields & 3;
    const std::uint8_t vvvv = (fields >> 3) & 0xF;
    const std::uint8_t length = evex ? (p[2] >> 5) & 3 : (fields >> 2) & 1;
    const bool highV = evex && (p[2] & 0x08) == 0;     // V', inverted as well
    const bool embedded = evex && (p[2] & 0x10) != 0;  // EVEX.b
    i += payload;
    const std::uint8_t opcode = code[i++];
    const OpcodeBits* opcodes = vectorOpcodes(evex, map);
    if (opcodes == nullptr || !hasBit((*opcodes)[pp], opcode)) return {};

    Instruction out;
    std::uint8_t modrm = 0;
    // vzeroupper and vzeroall alone have no ModRM.
    if (evex || map != 1 || opcode != 0x77) {
        if (!readOperand(code, i, available, address32, false, modrm, out)) return {};
    }
    const bool registerForm = (modrm >> 6) == 3;
    // L'L = 11 is no vector length; it may only be the rounding mode that EVEX.b selects
    // between registers.
    if (evex && length == 3 && !(registerForm && embedded)) return {};
    if (vvvvUnused(evex, map, pp, opcode, registerForm, length) &&
        (vvvv != 0xF || (highV && !extendsVectorIndex(map, pp, opcode)))) {
        return {};
    }
    const bool immediate =
        map == 3 || (map == 1 && ((opcode >= 0x70 && opcode <= 0x73) || opcode == 0xC2 ||
                                  (opcode >= 0xC4 && opcode <= 0xC6)));
    if (immediate) ++i;
    if (i > available) return {};
    out.length = i;
    return out;
}

std::int32_t readInt32(const std::uint8_t* p) {
    std::int32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

void writeInt32(std::uint8_t* p, std::int32_t value) {
    std::memcpy(p, &value, sizeof value);
}
void writeUint64(std::uint8_t* p, std::uint64_t value) {
    std::memcpy(p, &value, sizeof value);
}

// Signed distance from `next` to `target` if it fits in rel32.
bool rel32(std::uintptr_t next, std::uintptr_t target, std::int32_t& out) {
    auto distance = static_cast<std::int64_t>(target - next);
    if (distance < INT32_MIN || distance > INT32_MAX) return false;
    out = static_cast<std::int32_t>(distance);
    return true;
}

}  // namespace

bool fitsRel32(std::uintptr_t nextInstruction, std::uintptr_t target) {
    std::int32_t unused;
    return rel32(nextInstruction, target, unused);
}

Instruction decodeInstruction(const std::uint8_t* code, std::size_t available) {
    constexpr std::size_t kMaxLength = 15;
    const Instruction undecodable{};
    if (available > kMaxLength) available = kMaxLength;

    std::size_t i = 0;
    bool operand16 = false, address32 = false, rexW = false;
    bool lock = false;
    std::uint8_t repeat = 0;  // the last F2 or F3, which selects SSE forms before 66 does
    while (i < available && isLegacyPrefix(code[i])) {
        operand16 |= code[i] == 0x66;
        address32 |= code[i] == 0x67;
        lock |= code[i] == 0xF0;
        if (code[i] == 0xF2 || code[i] == 0xF3) repeat = code[i];
        ++i;
    }
    if (i < available && (code[i] == 0xC4 || code[i] == 0xC5 || code[i] == 0x62)) {
        // VEX and EVEX carry what REX, 66, F2 and F3 would say; with one of those or LOCK
        // before them the processor raises #UD.
        if (operand16 || repeat != 0 || lock) return undecodable;
        return decodeVector(code, i, available, address32);
    }
    if (i < available && (code[i] & 0xF0) == 0x40) {
        rexW = (code[i] & 0x08) != 0;
        ++i;
    }
    if (i >= available) return undecodable;

    Form form;
    std::uint8_t opcode = code[i++];
    bool twoByte = false, threeByte = false;
    if (opcode == 0x0F) {
        if (i >= available) return undecodable;
        opcode = code[i++];
        twoByte = true;
        if (opcode == 0x38 || opcode == 0x3A) {
            threeByte = true;
            if (i >= available) return undecodable;
            // The last F2 or F3 selects the form, else 66; the others are then modifiers.
            const std::uint8_t pp = repeat == 0xF3 ? 2 : repeat == 0xF2 ? 3 : operand16 ? 1 : 0;
            if (!hasBit((opcode == 0x38 ? kMap0F38 : kMap0F3A)[pp], code[i++])) {
                return undecodable;
            }
            form = withModrm(opcode == 0x3A ? Immediate::kByte : Immediate::kNone);
        } else {
            form = twoByteForm(opcode);
        }
    } else if (isLegacyPrefix(opcode) || (opcode & 0xF0) == 0x40) {
        return undecodable;  // a prefix after REX: REX would be ignored, so refuse
    } else {
        form = oneByteForm(opcode);
    }
    if (!form.valid) return undecodable;

    // SSE4a extrq/insertq with immediates: two imm8 after the ModRM byte.
    const bool sse4aImmediates =
        twoByte && opcode == 0x78 && (repeat == 0xF2 || (repeat == 0 && operand16));
    if (twoByte && (opcode == 0x78 || opcode == 0x79) && repeat == 0xF3) return undecodable;

    Instruction out;
    out.flow = form.flow;
    std::uint8_t modrm = 0;
    // Moves to and from control and debug registers take ModRM.mod as 3 whatever it says.
    const bool registerOnly = twoByte && opcode >= 0x20 && opcode <= 0x23;
    if (form.modrm && !readOperand(code, i, available, address32, registerOnly, modrm, out)) {
        return undecodable;
    }
    const std::uint8_t reg = (modrm >> 3) & 7, mod = registerOnly ? 3 : modrm >> 6;
    if (lock && !takesLock(twoByte && !threeByte, opcode, form.modrm, reg, mod)) {
        return undecodable;
    }
    if (form.modrm) {
        if (!twoByte && opcode == 0x8F && reg != 0) return undecodable;  // XOP
        if (twoByte && !threeByte) {
            if (opcode == 0x00 && reg >= 6) return undecodable;
            // movmskps and movmskpd: register operands only, and no F2 or F3 form.
            if (opcode == 0x50 && (mod != 3 || repeat != 0)) return undecodable;
        }
        if (!twoByte) {
            if (opcode >= 0xD8 && opcode <= 0xDF && !x87FormExists(opcode, modrm)) {
                return undecodable;
            }
            if (opcode == 0xFE && reg >= 2) return undecodable;
            // Only mov; xabort and xbegin are the single register forms C6 F8 and C7 F8.
            if ((opcode == 0xC6 || opcode == 0xC7) && reg != 0 && modrm != 0xF8) {
                return undecodable;
            }
            if (opcode == 0x8C && reg >= 6) return undecodable;  // no segment registers 6, 7
            if (opcode == 0x8E && (reg >= 6 || reg == 1)) return undecodable;  // nor a load of cs
            if (opcode == 0x8D && mod == 3) return undecodable;  // lea needs an address
            if ((opcode == 0xF6 || opcode == 0xF7) && reg < 2) {
                form.immediate = opcode == 0xF6 ? Immediate::kByte : Immediate::kZ;
            }
            if (opcode == 0xC7 && modrm == 0xF8) {
                // xbegin: its immediate is the offset of the abort handler.
                if (operand16) return undecodable;
                out.flow = Flow::kUnrelocatable;
                form.immediate = Immediate::kNone;
                form.relative = 4;
            }
            if (opcode == 0xFF) {
                if (reg == 7) return undecodable;
                if ((reg == 3 || reg == 5) && mod == 3) return undecodable;  // far forms
                if (reg == 4 || reg == 5) out.flow = Flow::kEnd;             // indirect jump
            }
        }
    }

    switch (form.immediate) {
        case Immediate::kNone:
            break;
        case Immediate::kByte:
            i += 1;
            break;
        case Immediate::kWord:
            i += 2;
            break;
        case Immediate::kZ:
            // REX.W wins over 66: a 64-bit operation with a 32-bit immediate.
            i += operand16 && !rexW ? 2 : 4;
            break;
        case Immediate::kV:
            i += rexW ? 8 : operand16 ? 2 : 4;
            break;
        case Immediate::kEnter:
            i += 3;
            break;
        case Immediate::kMoffs:
            i += address32 ? 4 : 8;
            break;
    }

    if (sse4aImmediates) i += 2;
    if (form.relative != 0) {
        // 16-bit branch targets are not portable; REX.W makes the 66 mere padding, as in
        // the "66 66 48 E8" calls of thread-local access.
        if (operand16 && !rexW) return undecodable;
        if (i + form.relative > available) return undecodable;
        out.branchDisplacement =
            form.relative == 1 ? static_cast<std::int8_t>(code[i]) : readInt32(code + i);
        out.condition = opcode & 0x0F;
        i += form.relative;
    }
    if (i > available) return undecodable;
    out.length = i;
    return out;
}

namespace {

// Clang's function sanitizer opens each function with a short jump over eight bytes of
// type data ("\xEB\x06v2" and a 32-bit offset). The skipped bytes belong to the function.
bool isSanitizerPrologue(const std::uint8_t* code, std::size_t available) {
    static constexpr std::uint8_t kSignature[] = {0xEB, 0x06, 'v', '2'};
    return available >= 8 && std::memcmp(code, kSignature, sizeof kSignature) == 0;
}

bool isRelativeBranch(Flow flow) {
    return flow == Flow::kJump || flow == Flow::kConditional || flow == Flow::kCall;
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

std::size_t referencedAddresses(const PrologueCopy& copy, const std::uint8_t* source,
                                std::uintptr_t sourceAddress, std::uintptr_t* out) {
    std::size_t count = 0, read = 0;
    for (std::size_t n = 0; n < copy.count; ++n) {
        const Instruction& instruction = copy.instructions[n];
        const std::uintptr_t next = sourceAddress + read + instruction.length;
        if (instruction.ripDisplacementAt != 0) {
            out[count++] = next + static_cast<std::intptr_t>(
                                      readInt32(source + read + instruction.ripDisplacementAt));
        } else if (isRelativeBranch(instruction.flow)) {
            out[count++] = next + static_cast<std::intptr_t>(instruction.branchDisplacement);
        }
        read += instruction.length;
    }
    if (!copy.endsFunction) out[count++] = sourceAddress + copy.covered;
    return count;
}

std::size_t writeAbsoluteJump(std::uint8_t* out, std::uintptr_t to) {
    // jmp [rip+0] followed by the address.
    static constexpr std::uint8_t kIndirect[] = {0xFF, 0x25, 0, 0, 0, 0};
    std::memcpy(out, kIndirect, sizeof kIndirect);
    writeUint64(out + sizeof kIndirect, to);
    return kAbsoluteJumpSize;
}

std::size_t writeJump(std::uint8_t* out, std::uintptr_t from, std::uintptr_t to) {
    std::int32_t distance;
    if (!rel32(from + 5, to, distance)) return writeAbsoluteJump(out, to);
    out[0] = 0xE9;
    writeInt32(out + 1, distance);
    return 5;
}

std::size_t relocate(const PrologueCopy& copy, const std::uint8_t* source,
                     std::uintptr_t sourceAddress, std::uint8_t* out, std::uintptr_t outAddress,
                     std::size_t capacity, TrampolineMap* map) {
    if (copy.status != PlanStatus::kOk || capacity < kMaxTrampolineSize) return 0;
    TrampolineMap ignored;
    if (map == nullptr) map = &ignored;
    map->count = 0;
    auto pair = [&](std::size_t at, std::uintptr_t original) {
        map->pairs[map->count++] = {at, original};
    };
    std::size_t read = 0, written = 0;
    for (std::size_t n = 0; n < copy.count; ++n) {
        const Instruction& instruction = copy.instructions[n];
        const std::uint8_t* from = source + read;
        const std::uintptr_t next = sourceAddress + read + instruction.length;
        std::uint8_t* to = out + written;
        const std::uintptr_t here = outAddress + written;
        const std::uintptr_t target =
            next + static_cast<std::intptr_t>(instruction.branchDisplacement);
        std::int32_t distance;
        pair(written, sourceAddress + read);
        switch (instruction.flow) {
            case Flow::kNext:
            case Flow::kEnd:
                std::memcpy(to, from, instruction.length);
                if (instruction.ripDisplacementAt != 0) {
                    const std::uintptr_t operand =
                        next +
                        static_cast<std::intptr_t>(readInt32(from + instruction.ripDisplacementAt));
                    if (!rel32(here + instruction.length, operand, distance)) return 0;
                    writeInt32(to + instruction.ripDisplacementAt, distance);
                }
                written += instruction.length;
                break;
            case Flow::kJump:
                written += writeJump(to, here, target);
                break;
            case Flow::kCall:
                if (rel32(here + 5, target, distance)) {
                    to[0] = 0xE8;
                    writeInt32(to + 1, distance);
                    written += 5;
                } else {
                    // call [rip+2]; jmp over the address; the address.
                    static constexpr std::uint8_t kCall[] = {0xFF, 0x15, 2, 0, 0, 0, 0xEB, 8};
                    std::memcpy(to, kCall, sizeof kCall);
                    writeUint64(to + sizeof kCall, target);
                    pair(written + 6, next);  // back from the call
                    written += sizeof kCall + 8;
                }
                break;
            case Flow::kConditional:
                if (rel32(here + 6, target, distance)) {
                    to[0] = 0x0F;
                    to[1] = static_cast<std::uint8_t>(0x80 | instruction.condition);
                    writeInt32(to + 2, distance);
                    written += 6;
                } else {
                    // The opposite condition skips an absolute jump to the target.
                    to[0] = static_cast<std::uint8_t>(0x70 | (instruction.condition ^ 1));
                    to[1] = static_cast<std::uint8_t>(kAbsoluteJumpSize);
                    writeAbsoluteJump(to + 2, target);
                    pair(written + 2, target);  // the branch taken
                    written += 2 + kAbsoluteJumpSize;
                }
                break;
            case Flow::kUnrelocatable:
                return 0;
        }
        read += instruction.length;
    }
    if (!copy.endsFunction) {
        pair(written, sourceAddress + copy.covered);
        written += writeJump(out + written, outAddress + written, sourceAddress + copy.covered);
    }
    return written;
}

}  // namespace intercept

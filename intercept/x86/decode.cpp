// Length decoding: legacy, VEX and EVEX encodings, refusing the opcodes and forms the
// processor does not define.
#include "intercept/x86/decode.h"

#include <optional>

#include "intercept/x86/code_bytes.h"
#include "intercept/x86/opcode_maps.h"
#include "intercept/x86/vvvv_rules.h"

namespace intercept {
namespace {

using namespace opcode_maps;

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
    if (const std::optional<bool> rule =
            vvvvUnusedByRule(evex, map, pp, opcode, registerForm, length)) {
        return *rule;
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

}  // namespace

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

}  // namespace intercept

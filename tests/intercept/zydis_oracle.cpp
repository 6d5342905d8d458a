#include "tests/intercept/zydis_oracle.h"

#include <Zydis/Zydis.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace oracle {
namespace {

using intercept::Flow;

// Set up once, on the first call, and shared from then on. The lambda lets the object be const
// although ZydisDecoderInit has to fill it through a pointer.
const ZydisDecoder& decoder() {
    static const ZydisDecoder instance = [] {
        ZydisDecoder d;
        ZydisDecoderInit(&d, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
        return d;
    }();
    return instance;
}

struct Zydis {
    ZydisDecodedInstruction instruction;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
};

// False when Zydis rejects the bytes or the instruction would need more than `available`; read
// `out` only after true.
bool decode(const std::uint8_t* code, std::size_t available, Zydis& out) {
    return ZYAN_SUCCESS(
        ZydisDecoderDecodeFull(&decoder(), code, available, &out.instruction, out.operands));
}

// 'j' jump, 'b' conditional branch, 'c' call, 'l' a branch that cannot move (loop, jrcxz,
// xbegin), 0 none.
char branchKind(const Zydis& z) {
    // Mnemonics are tested before categories because loop and jrcxz are conditional as well: the
    // category switch alone could not give them 'l'.
    switch (z.instruction.mnemonic) {
        case ZYDIS_MNEMONIC_LOOP:
        case ZYDIS_MNEMONIC_LOOPE:
        case ZYDIS_MNEMONIC_LOOPNE:
        case ZYDIS_MNEMONIC_JCXZ:
        case ZYDIS_MNEMONIC_JECXZ:
        case ZYDIS_MNEMONIC_JRCXZ:
        case ZYDIS_MNEMONIC_XBEGIN:
            return 'l';
        default:
            break;
    }
    switch (z.instruction.meta.category) {
        case ZYDIS_CATEGORY_COND_BR:
            return 'b';
        case ZYDIS_CATEGORY_UNCOND_BR:
            return 'j';
        case ZYDIS_CATEGORY_CALL:
            return 'c';
        default:
            return 0;
    }
}

// The target of a relative branch, if the instruction is one.
bool relativeTarget(const Zydis& z, std::uint64_t address, std::uint64_t& target) {
    // A relative branch carries its displacement as an immediate flagged relative. An indirect
    // jump or call has none, so it returns false and leaves `target` as it was.
    for (std::size_t n = 0; n < z.instruction.operand_count_visible; ++n) {
        const ZydisDecodedOperand& op = z.operands[n];
        if (op.type == ZYDIS_OPERAND_TYPE_IMMEDIATE && op.imm.is_relative) {
            return ZYAN_SUCCESS(ZydisCalcAbsoluteAddress(&z.instruction, &op, address, &target));
        }
    }
    return false;
}

// The result points into `z`, so it must not outlive it; null when no visible operand is based on
// RIP.
const ZydisDecodedOperand* ripOperand(const Zydis& z) {
    for (std::size_t n = 0; n < z.instruction.operand_count_visible; ++n) {
        const ZydisDecodedOperand& op = z.operands[n];
        if (op.type == ZYDIS_OPERAND_TYPE_MEMORY && op.mem.base == ZYDIS_REGISTER_RIP) return &op;
    }
    return nullptr;
}

// A relative jmp is not an end, because compareInstruction checks it as kind 'j' with a target. A
// jmp through a register or memory, such as FF E0, is one.
bool endsFlow(const Zydis& z, bool relative) {
    switch (z.instruction.mnemonic) {
        case ZYDIS_MNEMONIC_RET:
        case ZYDIS_MNEMONIC_IRET:
        case ZYDIS_MNEMONIC_IRETD:
        case ZYDIS_MNEMONIC_IRETQ:
        case ZYDIS_MNEMONIC_HLT:
        case ZYDIS_MNEMONIC_UD0:
        case ZYDIS_MNEMONIC_UD1:
        case ZYDIS_MNEMONIC_UD2:
        case ZYDIS_MNEMONIC_SYSRET:
        case ZYDIS_MNEMONIC_SYSEXIT:
        case ZYDIS_MNEMONIC_INT3:
            return true;
        case ZYDIS_MNEMONIC_JMP:
            return !relative;
        default:
            return false;
    }
}

// Uses the letters of branchKind so both decoders compare with one test. Flow::kEnd gives 0 like
// an ordinary instruction, which is why compareInstruction checks the end of flow separately.
char ourKind(Flow flow) {
    switch (flow) {
        case Flow::kJump:
            return 'j';
        case Flow::kConditional:
            return 'b';
        case Flow::kCall:
            return 'c';
        case Flow::kUnrelocatable:
            return 'l';
        default:
            return 0;
    }
}

std::string number(std::uint64_t value) {
    // A 64-bit value needs at most sixteen hex digits and the terminator, so nothing is cut off.
    char text[24];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
    return text;
}

// One absolute address that the code reaches. The defaulted comparison covers all three fields, so
// a je turned into a jne to the same place counts as a difference.
struct Reference {
    char kind;  // 'm' memory operand, otherwise as branchKind
    std::uint64_t address;
    int condition = -1;  // of 'b'

    bool operator==(const Reference&) const = default;
};

// Two entries come out as " b4:1000 m:2040"; the leading space lets checkRelocation append the
// text straight to its own words.
std::string describe(const std::vector<Reference>& references) {
    std::string text;
    for (const Reference& r : references) {
        text += ' ';
        text += r.kind;
        if (r.condition >= 0) text += std::to_string(r.condition);
        text += ':' + number(r.address);
    }
    return text;
}

}  // namespace

std::string hex(const std::uint8_t* bytes, std::size_t size) {
    std::string text;
    // Room for a space, two digits and the terminator.
    char byte[4];
    for (std::size_t n = 0; n < size; ++n) {
        std::snprintf(byte, sizeof byte, n == 0 ? "%02X" : " %02X", bytes[n]);
        text += byte;
    }
    return text;
}

std::size_t zydisLength(const std::uint8_t* code, std::size_t available) {
    ZydisDecodedInstruction instruction;
    return ZYAN_SUCCESS(
               ZydisDecoderDecodeInstruction(&decoder(), nullptr, code, available, &instruction))
               ? instruction.length
               : 0;
}

bool refusedForAnIdleField(const std::uint8_t* code, std::size_t available) {
    if (available > 15) available = 15;
    std::uint8_t bytes[15] = {};
    std::copy(code, code + available, bytes);
    if (zydisLength(bytes, available) != 0) return false;
    std::size_t at = 0;
    while (at < available &&
           (bytes[at] == 0x66 || bytes[at] == 0x67 || bytes[at] == 0xF0 || bytes[at] == 0xF2 ||
            bytes[at] == 0xF3 || bytes[at] == 0x2E || bytes[at] == 0x3E || bytes[at] == 0x26 ||
            bytes[at] == 0x36 || bytes[at] == 0x64 || bytes[at] == 0x65)) {
        ++at;
    }
    if (at + 4 > available) return false;
    const std::uint8_t escape = bytes[at];
    if (escape != 0xC4 && escape != 0xC5 && escape != 0x62) return false;
    const bool evex = escape == 0x62;
    std::uint8_t& fields = bytes[at + (escape == 0xC5 ? 1 : 2)];
    const std::uint8_t vvvv = (fields >> 3) & 0xF;
    const bool highV = evex && (bytes[at + 3] & 0x08) == 0;
    const unsigned length = evex ? (bytes[at + 3] >> 5) & 3 : 0;

    // The same instruction with every such field idle must decode, or the refusal has other
    // reasons. A length of 11 is put back to each of the others in turn.
    fields |= 0x78;
    if (evex) bytes[at + 3] |= 0x08;
    bool decodes = false;
    for (unsigned l = length == 3 ? 0 : length; !decodes && l <= (length == 3 ? 2 : length); ++l) {
        if (evex) bytes[at + 3] = static_cast<std::uint8_t>((bytes[at + 3] & 0x9F) | l << 5);
        decodes = zydisLength(bytes, available) != 0;
    }
    if (!decodes) return false;
    // And each field that was not idle must be one the instruction has no use for: no other
    // value of it decodes. (A used vvvv may still be refused, when it repeats another
    // operand's register.)
    if (vvvv != 0xF) {
        for (std::uint8_t other = 0; other < 0xF; ++other) {
            fields = static_cast<std::uint8_t>((fields & 0x87) | other << 3);
            if (zydisLength(bytes, available) != 0) return false;
        }
        fields |= 0x78;
    }
    if (highV) {
        bytes[at + 3] &= 0xF7;
        if (zydisLength(bytes, available) != 0) return false;
    }
    return true;
}

Comparison compareInstruction(const std::uint8_t* code, std::size_t available,
                              std::uint64_t address) {
    const intercept::Instruction ours = intercept::decodeInstruction(code, available);
    Zydis z;
    const bool theirs = decode(code, available, z);
    if (ours.length == 0) {
        return theirs ? Comparison{Agreement::kOnlyZydis, {}, z.instruction.length}
                      : Comparison{Agreement::kNeither, {}, 0};
    }
    if (!theirs) return {Agreement::kOnlyOurs, {}, ours.length};

    const std::size_t length = z.instruction.length;
    // Shows the bytes up to the longer of the two lengths, so a length mismatch displays what each
    // decoder took in.
    auto mismatch = [&](const std::string& what) {
        return Comparison{Agreement::kMismatch,
                          what + " in " + hex(code, std::max<std::size_t>(length, ours.length)),
                          length};
    };
    if (ours.length != length) {
        return mismatch("length " + std::to_string(ours.length) + " vs " + std::to_string(length));
    }
    const ZydisDecodedOperand* rip = ripOperand(z);
    // Zero can stand for "no RIP operand" because at least one opcode byte precedes any
    // displacement. An operand seen by one side only therefore fails here too.
    const std::size_t ripAt = rip != nullptr ? z.instruction.raw.disp.offset : 0;
    if (ours.ripDisplacementAt != ripAt) {
        return mismatch("RIP displacement at " + std::to_string(ours.ripDisplacementAt) + " vs " +
                        std::to_string(ripAt));
    }
    std::uint64_t target = 0;
    const bool relative = relativeTarget(z, address, target);
    const char kind = relative ? branchKind(z) : 0;
    if (ourKind(ours.flow) != kind) {
        return mismatch(std::string("branch kind '") + ourKind(ours.flow) + "' vs '" + kind + "'");
    }
    if (kind != 0) {
        // Displacements count from the end of the instruction, and unsigned arithmetic wraps for
        // negative ones: EB FE at 0x1000 has length 2 and displacement -2, which gives 0x1000
        // again.
        const std::uint64_t ourTarget =
            address + length + static_cast<std::uint64_t>(std::int64_t{ours.branchDisplacement});
        if (ourTarget != target) {
            return mismatch("branch target " + number(ourTarget) + " vs " + number(target));
        }
        // The low four opcode bits hold the condition in the short and the near form alike: 74 and
        // 0F 84 both give 4.
        if (kind == 'b' && ours.condition != (z.instruction.opcode & 0x0F)) {
            return mismatch("condition");
        }
    }
    if ((ours.flow == Flow::kEnd) != endsFlow(z, relative)) {
        return mismatch(ours.flow == Flow::kEnd ? "ends the flow only for us"
                                                : "ends the flow only for Zydis");
    }
    return {Agreement::kBothDecode, {}, length};
}

std::string checkRelocation(const intercept::PrologueCopy& copy, const std::uint8_t* source,
                            std::uint64_t sourceAddress, const std::uint8_t* out,
                            std::size_t written, std::uint64_t outAddress) {
    std::vector<Reference> expected;
    for (std::size_t at = 0; at < copy.covered;) {
        Zydis z;
        // Only the rest of `covered` is offered, so an instruction straddling the end of the copy
        // is reported instead of being read past it.
        if (!decode(source + at, copy.covered - at, z)) return "Zydis cannot decode the source";
        const std::uint64_t address = sourceAddress + at;
        std::uint64_t target = 0;
        if (relativeTarget(z, address, target)) {
            const char kind = branchKind(z);
            expected.push_back({kind, target, kind == 'b' ? (z.instruction.opcode & 0x0F) : -1});
            if (kind == 'j') break;  // what follows is not run (type data, say)
        } else if (const ZydisDecodedOperand* rip = ripOperand(z)) {
            // A call or jump through [rip+x] in the source also lands here as 'm': what has to
            // survive is the address of the slot, not its contents.
            std::uint64_t operand = 0;
            ZydisCalcAbsoluteAddress(&z.instruction, rip, address, &operand);
            expected.push_back({'m', operand});
        }
        at += z.instruction.length;
    }
    // Code that runs on must come back to the first byte not copied: with 14 bytes covered from
    // 0x1000, a jump to 0x100E is expected.
    if (!copy.endsFunction) expected.push_back({'j', sourceAddress + copy.covered});

    std::vector<Reference> actual;
    int skipCondition = -1;  // a short branch over an absolute jump: the inverted condition
    for (std::size_t at = 0; at < written;) {
        Zydis z;
        if (!decode(out + at, written - at, z)) {
            return "relocated bytes undecodable at +" + std::to_string(at) + ": " +
                   hex(out, written);
        }
        const std::uint64_t address = outAddress + at;
        const std::size_t next = at + z.instruction.length;
        std::uint64_t target = 0;
        const ZydisDecodedOperand* rip = ripOperand(z);
        // Merges a skipping branch and the jump behind it into the conditional branch they amount
        // to. A jne over a jump leaves 5 in skipCondition, and the jump is then recorded as 'b'
        // with 5 ^ 1 = 4, a je. Clearing it on each record ties it to the next reference alone.
        auto record = [&](char kind, std::uint64_t to, int condition) {
            if (kind == 'j' && skipCondition >= 0) {
                kind = 'b';
                condition = skipCondition ^ 1;
            }
            skipCondition = -1;
            actual.push_back({kind, to, condition});
        };
        if (relativeTarget(z, address, target)) {
            const char kind = branchKind(z);
            // Jumps and conditional branches that stay within the output are its own plumbing,
            // with no counterpart in the source, so they steer the walk and are not recorded.
            const bool inside = target >= outAddress && target < outAddress + written;
            if (inside && kind == 'b') {
                skipCondition = z.instruction.opcode & 0x0F;
                at = next;
            } else if (inside && kind == 'j') {
                // Decoding resumes at the target, since the bytes jumped over may be data such as
                // a stored address.
                at = static_cast<std::size_t>(target - outAddress);
            } else {
                record(kind, target, kind == 'b' ? (z.instruction.opcode & 0x0F) : -1);
                at = next;
            }
            continue;
        }
        if (rip != nullptr) {
            std::uint64_t operand = 0;
            ZydisCalcAbsoluteAddress(&z.instruction, rip, address, &operand);
            const char kind = branchKind(z);
            // A slot lying wholly inside the output holds the real destination, so its contents
            // are recorded. A slot elsewhere falls through and is recorded as 'm', matching the
            // source walk.
            if ((kind == 'j' || kind == 'c') && operand >= outAddress &&
                operand + 8 <= outAddress + written) {
                // For FF 25 00 00 00 00 at +0 the length is 6 and the slot starts at +6, so the
                // walk goes on at +14. After a call it goes on at `next`, because the call returns
                // there.
                std::uint64_t stored;
                std::memcpy(&stored, out + (operand - outAddress), 8);
                record(kind, stored, -1);
                // The address right behind a jump is data, not code.
                at = kind == 'j' && operand == address + z.instruction.length ? next + 8 : next;
                continue;
            }
            record('m', operand, -1);
        }
        at = next;
    }
    // Order and number of entries count too, not just the set of addresses.
    if (actual != expected) {
        return "reached" + describe(actual) + " instead of" + describe(expected) + " from " +
               hex(out, written);
    }
    return {};
}

}  // namespace oracle

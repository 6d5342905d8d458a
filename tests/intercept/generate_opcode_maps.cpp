// Writes intercept/x86/opcode_maps.h, the decoder's opcode tables, from what Zydis decodes.
// An opcode exists when Zydis decodes at least one of a set of probe forms of it, the forms
// the oracle tests try: every vector length, W, a vvvv register or none, masking, broadcast,
// and a spread of register and memory ModRM bytes. Anything the forms of one opcode disagree
// on, which no table can hold, stops the generator.
//
//   x86_opcode_maps > intercept/x86/opcode_maps.h   writes the header
//   x86_opcode_maps --compare FILE                  exits 1 at the first line that differs
//
// The tables, per opcode map and implied prefix (pp: none, 66, F3, F2), one bit per opcode:
//   kVexMap1..3, kEvexMap1..3, 5, 6  the opcodes that exist in some VEX or EVEX form. The
//       instruction set up to AVX-512, AVX512-FP16 and AMX; not the VEX branches of the Xeon
//       Phi coprocessors (map 1, 84 and 85), which no other processor decodes.
//   k...NoVvvv                       of those, the opcodes with no operand in vvvv, which must
//       then read 1111 (it is stored inverted), as EVEX's V' must read 1. The forms of a few
//       opcodes differ (movss, movsd and movsh between registers, the Xeon Phi's two-operand
//       mask forms); the decoder decides those by rule (intercept/x86/vvvv_rules.h), so they
//       are left out here.
//   kMap0F38, kMap0F3A               the opcodes of the legacy three-byte maps, by mandatory
//       prefix, with or without REX.W and an operand-size prefix before F2 or F3.
//   kX87Forms                        per x87 opcode D8..DF, one bit per ModRM.reg of the
//       memory forms and one per register form (ModRM C0..FF) the processor decodes; the
//       others are reserved (#UD).
#include <Zydis/Zydis.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>

#include "intercept/x86/vvvv_rules.h"
#include "tests/intercept/zydis_oracle.h"

namespace {

bool decodes(const std::uint8_t (&bytes)[16]) {
    return oracle::zydisLength(bytes, 15) != 0;
}

using Bits = std::uint64_t[4][4];

void set(std::uint64_t (&bits)[4], unsigned opcode) {
    bits[opcode / 64] |= std::uint64_t{1} << (opcode % 64);
}

// ModRM bytes (with a SIB where rm is 100) that reach register operands, registers of every
// kind and memory operands.
constexpr std::uint8_t kProbeModrm[][2] = {{0xC0, 0}, {0xC1, 0},    {0xC8, 0}, {0xC9, 0}, {0xD0, 0},
                                           {0xD8, 0}, {0xE0, 0},    {0xE8, 0}, {0xF0, 0}, {0xF8, 0},
                                           {0x00, 0}, {0x04, 0x20}, {0x08, 0}, {0x10, 0}, {0x18, 0},
                                           {0x20, 0}, {0x28, 0},    {0x30, 0}, {0x38, 0}};

struct VectorForm {
    unsigned w, length, vvvv, z, b, aaa;
    bool highV;
};

// VEX as C4 (any map) or EVEX, with its fields in place.
void encode(bool evex, unsigned map, unsigned pp, unsigned opcode, const VectorForm& f,
            const std::uint8_t (&modrm)[2], std::uint8_t (&out)[16]) {
    for (std::uint8_t& b : out) b = 0;
    std::size_t n = 0;
    if (evex) {
        out[n++] = 0x62;
        out[n++] = static_cast<std::uint8_t>(0xF0 | map);
        out[n++] = static_cast<std::uint8_t>(f.w << 7 | f.vvvv << 3 | 4 | pp);
        out[n++] = static_cast<std::uint8_t>(f.z << 7 | f.length << 5 | f.b << 4 |
                                             (f.highV ? 8 : 0) | f.aaa);
    } else {
        out[n++] = 0xC4;
        out[n++] = static_cast<std::uint8_t>(0xE0 | map);
        out[n++] = static_cast<std::uint8_t>(f.w << 7 | f.vvvv << 3 | f.length << 2 | pp);
    }
    out[n++] = static_cast<std::uint8_t>(opcode);
    out[n++] = modrm[0];
    out[n++] = modrm[1];
}

// The Xeon Phi's mask branches: left out, see above.
bool coprocessorOnly(bool evex, unsigned map, unsigned pp, unsigned opcode) {
    return !evex && map == 1 && pp == 0 && (opcode == 0x84 || opcode == 0x85);
}

bool vectorOpcodeExists(bool evex, unsigned map, unsigned pp, unsigned opcode) {
    static constexpr unsigned kVvvv[] = {0xF, 0x0, 0xD};
    std::uint8_t bytes[16];
    for (unsigned vvvv : kVvvv) {
        for (unsigned w = 0; w < 2; ++w) {
            for (unsigned length = 0; length < (evex ? 3u : 2u); ++length) {
                for (unsigned extra = 0; extra < (evex ? 8u : 1u); ++extra) {
                    const VectorForm f{w,          length, vvvv, extra & 1, (extra >> 1) & 1,
                                       extra >> 2, true};
                    for (const auto& m : kProbeModrm) {
                        encode(evex, map, pp, opcode, f, m, bytes);
                        if (decodes(bytes)) return true;
                    }
                }
            }
        }
    }
    return false;
}

// Whether a vector opcode has no operand in vvvv: no form that decodes with vvvv 1111 decodes
// with any other value. False in `consistent` when its forms disagree.
bool vectorOpcodeWithoutVvvv(bool evex, unsigned map, unsigned pp, unsigned opcode,
                             bool& consistent) {
    bool unused = false, used = false;
    std::uint8_t bytes[16], other[16];
    for (unsigned w = 0; w < 2; ++w) {
        for (unsigned length = 0; length < (evex ? 3u : 2u); ++length) {
            for (unsigned aaa = 0; aaa < (evex ? 2u : 1u); ++aaa) {
                const VectorForm f{w, length, 0xF, 0, 0, aaa, true};
                for (const auto& m : kProbeModrm) {
                    if (intercept::vvvvUnusedByRule(evex, static_cast<std::uint8_t>(map),
                                                    static_cast<std::uint8_t>(pp),
                                                    static_cast<std::uint8_t>(opcode), m[0] >= 0xC0,
                                                    static_cast<std::uint8_t>(length))) {
                        continue;
                    }
                    encode(evex, map, pp, opcode, f, m, bytes);
                    if (!decodes(bytes)) continue;
                    bool uses = false;
                    for (unsigned v = 0; v < 0xF && !uses; ++v) {
                        encode(evex, map, pp, opcode, VectorForm{w, length, v, 0, 0, aaa, true}, m,
                               other);
                        uses = decodes(other);
                    }
                    (uses ? used : unused) = true;
                }
            }
        }
    }
    consistent = !(used && unused);
    return unused;
}

bool legacyThreeByteOpcodeExists(std::uint8_t escape, unsigned pp, unsigned opcode) {
    static constexpr std::uint8_t kMandatory[] = {0, 0x66, 0xF3, 0xF2};
    std::uint8_t bytes[16];
    for (unsigned form = 0; form < 4; ++form) {
        for (const auto& m : kProbeModrm) {
            for (std::uint8_t& b : bytes) b = 0;
            std::size_t n = 0;
            if ((form & 1) != 0 && pp >= 2) bytes[n++] = 0x66;
            if (pp != 0) bytes[n++] = kMandatory[pp];
            if ((form & 2) != 0) bytes[n++] = 0x48;
            for (std::uint8_t b :
                 {std::uint8_t{0x0F}, escape, static_cast<std::uint8_t>(opcode), m[0], m[1]}) {
                bytes[n++] = b;
            }
            if (decodes(bytes)) return true;
        }
    }
    return false;
}

bool x87FormExists(unsigned opcode, unsigned modrm) {
    std::uint8_t bytes[16] = {static_cast<std::uint8_t>(opcode), static_cast<std::uint8_t>(modrm)};
    return decodes(bytes);
}

std::string hex64(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%016llX", static_cast<unsigned long long>(value));
    return text;
}

void writeBits(std::ostream& out, const char* name, const Bits& bits) {
    out << "inline constexpr OpcodeBits " << name << " = {\n";
    for (const auto& row : bits) {
        out << "    {" << hex64(row[0]) << ", " << hex64(row[1]) << ", " << hex64(row[2]) << ", "
            << hex64(row[3]) << "},\n";
    }
    out << "};\n";
}

struct VectorMap {
    bool evex;
    unsigned number;
    const char* name;
    const char* withoutVvvv;
};

constexpr VectorMap kVectorMaps[] = {
    {false, 1, "kVexMap1", "kVexMap1NoVvvv"},  {false, 2, "kVexMap2", "kVexMap2NoVvvv"},
    {false, 3, "kVexMap3", "kVexMap3NoVvvv"},  {true, 1, "kEvexMap1", "kEvexMap1NoVvvv"},
    {true, 2, "kEvexMap2", "kEvexMap2NoVvvv"}, {true, 3, "kEvexMap3", "kEvexMap3NoVvvv"},
    {true, 5, "kEvexMap5", "kEvexMap5NoVvvv"}, {true, 6, "kEvexMap6", "kEvexMap6NoVvvv"},
};

// The header; false when the forms of an opcode disagree in a way no table can hold.
bool generate(std::ostream& out) {
    bool sound = true;
    Bits exists[std::size(kVectorMaps)] = {}, withoutVvvv[std::size(kVectorMaps)] = {};
    for (std::size_t m = 0; m < std::size(kVectorMaps); ++m) {
        const VectorMap& map = kVectorMaps[m];
        for (unsigned pp = 0; pp < 4; ++pp) {
            for (unsigned op = 0; op < 256; ++op) {
                if (coprocessorOnly(map.evex, map.number, pp, op) ||
                    !vectorOpcodeExists(map.evex, map.number, pp, op)) {
                    continue;
                }
                set(exists[m][pp], op);
                bool consistent = true;
                if (vectorOpcodeWithoutVvvv(map.evex, map.number, pp, op, consistent)) {
                    set(withoutVvvv[m][pp], op);
                }
                if (!consistent) {
                    std::fprintf(stderr, "%s pp %u opcode %02X: forms disagree on vvvv\n", map.name,
                                 pp, op);
                    sound = false;
                }
            }
        }
    }
    Bits threeByte[2] = {};
    for (unsigned pp = 0; pp < 4; ++pp) {
        for (unsigned op = 0; op < 256; ++op) {
            if (legacyThreeByteOpcodeExists(0x38, pp, op)) set(threeByte[0][pp], op);
            if (legacyThreeByteOpcodeExists(0x3A, pp, op)) set(threeByte[1][pp], op);
        }
    }

    out << "// Generated from Zydis " << ZYDIS_VERSION_MAJOR(ZYDIS_VERSION) << '.'
        << ZYDIS_VERSION_MINOR(ZYDIS_VERSION) << '.' << ZYDIS_VERSION_PATCH(ZYDIS_VERSION)
        << " by tests/intercept/generate_opcode_maps.cpp, which says what each\n"
           "// table means; edit that, not this. A test regenerates it and compares.\n"
           "#pragma once\n\n#include <cstdint>\n\nnamespace intercept::opcode_maps {\n\n"
           "// One bit per opcode, per implied or mandatory prefix: none, 66, F3, F2.\n"
           "using OpcodeBits = std::uint64_t[4][4];\n\n"
           "// Opcodes that exist in some VEX or EVEX form.\n";
    for (std::size_t m = 0; m < std::size(kVectorMaps); ++m)
        writeBits(out, kVectorMaps[m].name, exists[m]);
    out << "\n// Of those, the opcodes with no operand in vvvv.\n";
    for (std::size_t m = 0; m < std::size(kVectorMaps); ++m) {
        writeBits(out, kVectorMaps[m].withoutVvvv, withoutVvvv[m]);
    }
    out << "\n// The opcodes of the three-byte maps 0F 38 and 0F 3A.\n";
    writeBits(out, "kMap0F38", threeByte[0]);
    writeBits(out, "kMap0F3A", threeByte[1]);

    out << "\n// x87 forms, per opcode D8..DF: one bit per ModRM.reg of the memory forms, one bit "
           "per\n"
           "// register form (ModRM C0..FF).\n"
           "struct X87Forms {\n    std::uint8_t memory;\n    std::uint64_t registers;\n};\n"
           "inline constexpr X87Forms kX87Forms[8] = {\n";
    for (unsigned op = 0xD8; op <= 0xDF; ++op) {
        unsigned memory = 0;
        std::uint64_t registers = 0;
        for (unsigned reg = 0; reg < 8; ++reg) {
            if (x87FormExists(op, reg << 3)) memory |= 1u << reg;
        }
        for (unsigned r = 0; r < 64; ++r) {
            if (x87FormExists(op, 0xC0 + r)) registers |= std::uint64_t{1} << r;
        }
        char text[64];
        std::snprintf(text, sizeof text, "    {0x%02X, %s},  // %02X\n", memory,
                      hex64(registers).c_str(), op);
        out << text;
    }
    out << "};\n\n}  // namespace intercept::opcode_maps\n";
    return sound;
}

}  // namespace

int main(int argc, char** argv) {
    std::ostringstream text;
    if (!generate(text)) return 2;
    if (argc == 1) {
        std::fputs(text.str().c_str(), stdout);
        return 0;
    }
    if (argc != 3 || std::string(argv[1]) != "--compare") {
        std::fputs("usage: x86_opcode_maps [--compare FILE]\n", stderr);
        return 2;
    }
    std::ifstream file(argv[2], std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "%s: cannot read it\n", argv[2]);
        return 2;
    }
    std::istringstream wanted(text.str());
    std::string have, want;
    for (unsigned line = 1;; ++line) {
        const bool more = static_cast<bool>(std::getline(file, have));
        const bool expected = static_cast<bool>(std::getline(wanted, want));
        if (!more && !expected) return 0;
        if (more != expected || have != want) {
            std::fprintf(stderr,
                         "%s:%u differs from what Zydis gives:\n  has:    %s\n  wanted: %s\n",
                         argv[2], line, more ? have.c_str() : "(end of file)",
                         expected ? want.c_str() : "(end of file)");
            return 1;
        }
    }
}

// Our decoder and relocation judged by Zydis over many generated cases with fixed seeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "intercept/x86/decode.h"
#include "intercept/x86/plan.h"
#include "intercept/x86/relocate.h"
#include "tests/intercept/zydis_oracle.h"
#include "tests/support/case_names.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using mirrel::test::PrintTo;

// Byte strings shaped like instructions: a few legacy prefixes, often a REX, a one-, two- or
// three-byte opcode, then random operand bytes. Plain random bytes would mostly test the
// one-byte table.
class InstructionShapes {
  public:
    // The seed alone fixes the sequence of strings, so a failing test parameter can be run again
    // and meet the same bytes.
    explicit InstructionShapes(std::uint64_t seed) : random_(seed) {}

    // Fills the whole array. At most three prefixes, a REX and two escape bytes come first, six in
    // all, so at least ten random bytes are left for opcode, ModRM, SIB, displacement and
    // immediate, and n cannot run past the end.
    void next(std::uint8_t (&out)[16]) {
        // 0x66 stands here twice, so two picks in twelve give the operand-size prefix, which also
        // selects among the instructions of the 0F maps.
        static constexpr std::uint8_t kPrefixes[] = {0x66, 0x66, 0x67, 0xF2, 0xF3, 0xF0,
                                                     0x2E, 0x3E, 0x26, 0x36, 0x64, 0x65};
        std::size_t n = 0;
        // Five strings in eight get no prefix, the rest one to three. Repeats and clashing
        // prefixes such as F2 with F3 are possible and wanted: both decoders must resolve them
        // alike.
        const unsigned prefixes = pick(8) < 5 ? 0 : pick(3) + 1;
        for (unsigned p = 0; p < prefixes; ++p) out[n++] = kPrefixes[pick(sizeof kPrefixes)];
        // A quarter of the strings go to VEX and EVEX. This leaves before the REX step, so these
        // strings carry legacy prefixes at most; REX in front of a vector prefix is tried by the
        // Refusal class vector_after_prefixes.
        if (pick(4) == 0) {
            vector(out, n);
            return;
        }
        // REX has to come after the legacy prefixes and directly before the opcode, as the
        // processor ignores it anywhere else. The low four bits are W, R, X and B.
        if (pick(2) == 0) out[n++] = static_cast<std::uint8_t>(0x40 | pick(16));
        // Two cases in eight give the 0F map, one gives 0F 38 or 0F 3A, and five stay in the
        // one-byte map. The opcode byte itself is the first byte of the random fill below.
        switch (pick(8)) {
            case 0:
            case 1:
                out[n++] = 0x0F;
                break;
            case 2:
                out[n++] = 0x0F;
                out[n++] = pick(2) == 0 ? 0x38 : 0x3A;
                break;
            default:
                break;
        }
        while (n < sizeof out) out[n++] = static_cast<std::uint8_t>(random_());
    }

  private:
    // VEX or EVEX after the prefixes: mostly with an opcode map that exists, so that the
    // payload and opcode bytes behind it are what gets tested.
    void vector(std::uint8_t (&out)[16], std::size_t n) {
        static constexpr std::uint8_t kEvexMaps[] = {1, 2, 3, 5, 6};
        // Seven times in eight the map is one from the known set; the eighth string keeps a random
        // map, so that refusing unknown maps is tested too. The two-byte form C5 has no map field
        // and does not use this.
        const bool usualMap = pick(8) != 0;
        switch (pick(3)) {
            case 0:
                out[n++] = 0xC5;
                break;
            case 1:
                out[n++] = 0xC4;
                // The low five bits of this byte choose the map and the top three are the inverted
                // R, X and B. Masking with 0xE0 keeps those three random, while 1 + pick(3) gives
                // map 1, 2 or 3, that is 0F, 0F 38 or 0F 3A.
                out[n++] = static_cast<std::uint8_t>(usualMap ? (random_() & 0xE0) | (1 + pick(3))
                                                              : random_());
                break;
            default:
                out[n++] = 0x62;
                out[n++] = static_cast<std::uint8_t>(
                    usualMap ? (random_() & 0xF0) | kEvexMaps[pick(sizeof kEvexMaps)] : random_());
                // Bit 2 of this EVEX byte must be one or the encoding is invalid. Left random, it
                // would spoil half of the strings before their opcode was looked at.
                out[n++] = static_cast<std::uint8_t>(usualMap ? random_() | 0x04 : random_());
                break;
        }
        while (n < sizeof out) out[n++] = static_cast<std::uint8_t>(random_());
    }

    // Gives 0 to bound - 1 and takes one draw from the generator; bound must not be zero. Adding
    // or removing a call shifts what every later string of the same seed looks like.
    unsigned pick(unsigned bound) { return static_cast<unsigned>(random_() % bound); }
    std::mt19937_64 random_;
};

struct Tally {
    std::size_t compared = 0;
    std::size_t idleFields = 0;  // strings Zydis refuses for an idle field alone
    std::vector<std::string> mismatches;
};

class DecoderOracle : public testing::TestWithParam<std::uint64_t> {};

TEST_P(DecoderOracle, AgreesWithZydisWhereverBothDecode) {
    constexpr std::size_t kStrings = 150000;
    InstructionShapes shapes(GetParam());
    std::mt19937_64 addresses(GetParam() ^ 0x5A5A);
    Tally tally;
    std::uint8_t bytes[16];
    for (std::size_t n = 0; n < kStrings; ++n) {
        shapes.next(bytes);
        const std::uint64_t address = addresses() & 0x00007FFFFFFFFFF0;
        const oracle::Comparison result = oracle::compareInstruction(bytes, 15, address);
        if (result.agreement == oracle::Agreement::kBothDecode) ++tally.compared;
        if (result.agreement == oracle::Agreement::kMismatch) {
            ++tally.compared;
            if (tally.mismatches.size() < 20) tally.mismatches.push_back(result.detail);
        }
        // Zydis refuses more than we do (the lengths and W each instruction takes); but a
        // vvvv, V' or vector length that names nothing, we must refuse too.
        const bool refused = result.agreement == oracle::Agreement::kOnlyOurs ||
                             result.agreement == oracle::Agreement::kNeither;
        if (refused && oracle::refusedForAnIdleField(bytes, 15)) {
            ++tally.idleFields;
            if (result.agreement == oracle::Agreement::kOnlyOurs && tally.mismatches.size() < 20) {
                tally.mismatches.push_back("decoded, its vvvv, V' or L'L names nothing: " +
                                           oracle::hex(bytes, result.length));
            }
        }
    }
    std::string shown;
    for (const std::string& m : tally.mismatches) shown += "\n  " + m;
    EXPECT_TRUE(tally.mismatches.empty()) << shown;
    // A generator that stopped producing decodable strings would compare nothing.
    EXPECT_GT(tally.compared, kStrings / 4);
    EXPECT_GT(tally.idleFields, kStrings / 1000) << "the generator makes no idle-field cases";
}

INSTANTIATE_TEST_SUITE_P(Seeds, DecoderOracle, testing::Values(1u, 20231, 0xC0FFEE));

// Encodings the processor refuses although their neighbours decode: each class is swept
// whole (every ModRM byte behind each opcode and prefix), and nothing Zydis refuses may be
// taken for an instruction, since a decoder that does reads data as code.
struct RefusalClass {
    std::string name;
    // Alternatives, not a sequence: each prefix string is combined with each opcode string and
    // with 256 ModRM bytes. An empty entry means no prefix. The class x87 thus tries 2 * 8 * 256 =
    // 4096 forms.
    std::vector<Bytes> prefixes;
    std::vector<Bytes> opcodes;
};

// Returns lead followed by one byte, for the bytes first to last inclusive except those in skip.
// range({0x0F}, 0x00, 0xFF, {0x0F, 0x38, 0x3A}) gives 253 strings of two bytes.
std::vector<Bytes> range(Bytes lead, unsigned first, unsigned last,
                         const std::vector<unsigned>& skip = {}) {
    std::vector<Bytes> out;
    // The counter has to be wider than a byte: with last at 0xFF, an 8-bit one would wrap to 0 and
    // the loop would not end.
    for (unsigned op = first; op <= last; ++op) {
        if (std::find(skip.begin(), skip.end(), op) != skip.end()) continue;
        Bytes bytes = lead;
        bytes.push_back(static_cast<std::uint8_t>(op));
        out.push_back(bytes);
    }
    return out;
}

class Refusal : public testing::TestWithParam<RefusalClass> {};

TEST_P(Refusal, NothingZydisRefusesIsDecoded) {
    const RefusalClass& c = GetParam();
    // What follows ModRM: a SIB byte, then displacement and immediate bytes.
    static constexpr std::uint8_t kTail[] = {0x24, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70,
                                             0x11, 0x21, 0x31, 0x41, 0x51, 0x61, 0x71};
    // Both counts include forms from the whole class. refusedByZydis also grows when we wrongly
    // decode, so the check at the end speaks of the class and not of our decoder.
    std::size_t refusedByZydis = 0, agreed = 0;
    std::vector<std::string> failures;
    for (const Bytes& prefix : c.prefixes) {
        for (const Bytes& opcode : c.opcodes) {
            for (unsigned modrm = 0; modrm < 256; ++modrm) {
                std::uint8_t bytes[15];
                Bytes lead = prefix;
                lead.insert(lead.end(), opcode.begin(), opcode.end());
                lead.push_back(static_cast<std::uint8_t>(modrm));
                std::copy(lead.begin(), lead.end(), bytes);
                // Fills up to exactly 15 bytes. When ModRM asks for a SIB byte it is 0x24, which
                // means base rsp and no index. The longest lead, one prefix with a five-byte EVEX
                // string and ModRM, is seven bytes, so the copy length stays positive.
                std::copy(kTail, kTail + (sizeof bytes - lead.size()), bytes + lead.size());
                const oracle::Comparison result = oracle::compareInstruction(bytes, 15, 0x10000);
                switch (result.agreement) {
                    case oracle::Agreement::kOnlyOurs:
                        ++refusedByZydis;
                        if (failures.size() < 20) {
                            failures.push_back("decoded " + oracle::hex(bytes, result.length));
                        }
                        break;
                    case oracle::Agreement::kNeither:
                        ++refusedByZydis;
                        break;
                    case oracle::Agreement::kMismatch:
                        if (failures.size() < 20) failures.push_back(result.detail);
                        break;
                    case oracle::Agreement::kBothDecode:
                        ++agreed;
                        break;
                    // Not a failure in this test, which looks only for data taken as code.
                    // Refusing what Zydis decodes is judged per opcode by OpcodeJudge.
                    case oracle::Agreement::kOnlyZydis:
                        break;
                }
            }
        }
    }
    std::string shown;
    for (const std::string& f : failures) shown += "\n  " + f;
    EXPECT_TRUE(failures.empty()) << shown;
    // Each class holds both: otherwise it tests nothing.
    EXPECT_GT(refusedByZydis, 0u);
    EXPECT_GT(agreed, 0u);
}

// A class needs neighbours of both kinds. FE exists only with ModRM reg 0 and 1, so its other six
// reg values are the refused ones. Before VEX or EVEX, 66, F2, F3, F0 and REX are invalid, while
// 2E and 67 are accepted and supply the agreeing half. The skip list of the one-byte LOCK class
// holds prefixes, REX bytes and escapes, after which the next byte would not be ModRM.
INSTANTIATE_TEST_SUITE_P(
    Classes, Refusal,
    testing::Values(
        RefusalClass{"inc_dec_byte_group", {{}, {0x41}, {0x66}}, {{0xFE}}},
        RefusalClass{"mov_immediate_groups_xabort_xbegin", {{}, {0x48}, {0x66}}, {{0xC6}, {0xC7}}},
        RefusalClass{"segment_register_moves", {{}, {0x48}, {0x66}}, {{0x8C}, {0x8E}}},
        RefusalClass{
            "lock_one_byte_opcodes",
            {{0xF0}, {0xF0, 0x48}, {0x66, 0xF0}},
            range({}, 0x00, 0xFF, {0x0F, 0x26, 0x2E, 0x36, 0x3E, 0x62, 0x64, 0x65, 0x66, 0x67, 0xC4,
                                   0xC5, 0xF0, 0xF2, 0xF3, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46,
                                   0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F})},
        RefusalClass{"lock_two_and_three_byte_opcodes",
                     {{0xF0}, {0xF0, 0x48}},
                     [] {
                         // 38 and 3A are left out because they lead to further maps, which the two
                         // loops below sweep with the third byte as opcode. Together that is 253 +
                         // 256 + 256 = 765 opcodes.
                         std::vector<Bytes> out = range({0x0F}, 0x00, 0xFF, {0x0F, 0x38, 0x3A});
                         for (const Bytes& b : range({0x0F, 0x38}, 0x00, 0xFF)) out.push_back(b);
                         for (const Bytes& b : range({0x0F, 0x3A}, 0x00, 0xFF)) out.push_back(b);
                         return out;
                     }()},
        RefusalClass{"x87", {{}, {0x48}}, range({}, 0xD8, 0xDF)},
        RefusalClass{
            "vector_after_prefixes",
            {{0x66}, {0xF2}, {0xF3}, {0xF0}, {0x48}, {0x2E}, {0x67}},
            {{0xC5, 0xF9, 0x6F}, {0xC4, 0xE2, 0x79, 0x00}, {0x62, 0xF1, 0x7C, 0x48, 0x10}}},
        RefusalClass{"far_indirect_and_lea", {{}, {0x48}}, {{0xFF}, {0x8D}}},
        RefusalClass{"system_group_0f00_and_movmsk",
                     {{}, {0x66}, {0xF2}, {0xF3}},
                     {{0x0F, 0x00}, {0x0F, 0x50}}}),
    mirrel::test::caseName);

// Whether an opcode exists, judged by trying forms of it until both decoders have decoded
// one: we must decode one of them exactly when Zydis does, with Zydis's length.
class OpcodeJudge {
  public:
    // The names must equal, character for character, those the tests build with snprintf,
    // including the two upper-case hex digits; a name that matches nothing excuses nothing.
    explicit OpcodeJudge(std::vector<std::string> allowedRefusals)
        : allowedRefusals_(std::move(allowedRefusals)) {}

    // `each(test)` calls test(bytes) with each form, 16 bytes each.
    template <class Each>
    void operator()(const std::string& name, Each each) {
        // ours and theirs gather over the forms of one opcode and may be set by different forms.
        // stop turns the remaining calls into no-ops, because the callback has no way to break the
        // caller's loops.
        bool ours = false, theirs = false, stop = false;
        each([&](const std::uint8_t(&bytes)[16]) {
            if (stop) return;
            const std::size_t ourLength = intercept::decodeInstruction(bytes, 15).length;
            const std::size_t zydisLength = oracle::zydisLength(bytes, 15);
            // Lengths are compared only within a single form that both sides decode. A wrong
            // length would make a prologue split in the middle of an instruction, so it fails even
            // though the opcode exists for both.
            if (ourLength != 0 && zydisLength != 0 && ourLength != zydisLength) {
                fail(name + ": length " + std::to_string(ourLength) + " vs " +
                     std::to_string(zydisLength) + " in " + oracle::hex(bytes, zydisLength));
                // Setting both flags keeps the existence check below from reporting the same
                // opcode a second time.
                ours = theirs = stop = true;
                return;
            }
            ours |= ourLength != 0;
            theirs |= zydisLength != 0;
            stop = ours && theirs;
        });
        // Counted from Zydis alone, so the minimum the tests demand shows that the forms really
        // reach existing opcodes, whatever our decoder does.
        existing += theirs ? 1 : 0;
        // The list excuses refusing only. If we decode a listed opcode that Zydis refuses, ours is
        // true and the failure is still recorded.
        const bool allowed = !ours && std::find(allowedRefusals_.begin(), allowedRefusals_.end(),
                                                name) != allowedRefusals_.end();
        if (ours != theirs && !allowed) {
            fail(name + (ours ? " decoded, Zydis refuses it" : " refused"));
        }
    }

    std::string failures() const {
        std::string shown;
        for (const std::string& f : failures_) shown += "\n  " + f;
        return shown;
    }

    std::size_t existing = 0;

  private:
    void fail(const std::string& what) {
        if (failures_.size() < 30) failures_.push_back(what);
    }

    std::vector<std::string> allowedRefusals_;
    std::vector<std::string> failures_;
};

// ModRM and the byte after it. C0 to F8 and 00 to 38 run through the eight reg values with a
// register and with a memory operand, since in group opcodes reg picks the instruction. 04 20 adds
// a SIB byte with base 0 and index 4, which forms with a vector index need. For the other entries
// the second byte is just a zero.
constexpr std::uint8_t kProbeModrm[][2] = {{0xC0, 0}, {0xC1, 0},    {0xC8, 0}, {0xC9, 0}, {0xD0, 0},
                                           {0xD8, 0}, {0xE0, 0},    {0xE8, 0}, {0xF0, 0}, {0xF8, 0},
                                           {0x00, 0}, {0x04, 0x20}, {0x08, 0}, {0x10, 0}, {0x18, 0},
                                           {0x20, 0}, {0x28, 0},    {0x30, 0}, {0x38, 0}};

// Every opcode of every VEX and EVEX map, in forms that cover what the existing ones need
// (vector length, W, a vvvv register or none, masking, broadcast, register and memory
// operands).
TEST(VectorOpcodes, ExistExactlyWhereZydisDecodesThem) {
    // vvvv is stored inverted: 0xF is register 0 or "none", 0x0 is register 15 and 0xD is register
    // 2. Mask and tile operands need a number below 8, and some instructions refuse repeated
    // registers: ModRM C1 with 0xD names 0, 1 and 2.
    static constexpr std::uint8_t kVvvv[] = {0xF, 0x0, 0xD};
    // Mask branches of the Xeon Phi coprocessors, which Zydis knows and no other processor
    // decodes: refusing them is allowed.
    OpcodeJudge judge({"VEX map 0 pp 0 opcode 74", "VEX map 0 pp 0 opcode 75",
                       "VEX map 1 pp 0 opcode 84", "VEX map 1 pp 0 opcode 85"});
    char name[48];
    // The map field of the three-byte VEX prefix has five bits, so all 32 values are tried,
    // including maps where nothing may decode.
    for (unsigned map = 0; map < 32; ++map) {
        for (unsigned pp = 0; pp < 4; ++pp) {
            for (unsigned op = 0; op < 256; ++op) {
                std::snprintf(name, sizeof name, "VEX map %u pp %u opcode %02X", map, pp, op);
                judge(name, [&](auto&& test) {
                    // Bit 0 of form is L, bit 1 is W and the rest indexes kVvvv. Form 7 gives l =
                    // 1, w = 1 and vvvv = 0x0.
                    for (unsigned form = 0; form < 2 * 2 * 3; ++form) {
                        const unsigned l = form & 1, w = (form >> 1) & 1;
                        const std::uint8_t vvvv = kVvvv[form >> 2];
                        for (const auto& m : kProbeModrm) {
                            // 0xE0 sets the inverted R, X and B, so register numbers stay as ModRM
                            // gives them. With w = 1, vvvv = 0xF, l = 0 and pp = 1 the third byte
                            // is 0xF9. The bytes not listed are zero and serve as displacement and
                            // immediate.
                            const std::uint8_t bytes[16] = {
                                0xC4,
                                static_cast<std::uint8_t>(0xE0 | map),
                                static_cast<std::uint8_t>(w << 7 | vvvv << 3 | l << 2 | pp),
                                static_cast<std::uint8_t>(op),
                                m[0],
                                m[1]};
                            test(bytes);
                        }
                    }
                });
            }
        }
    }
    // The EVEX map field swept here has three bits, hence eight maps.
    for (unsigned map = 0; map < 8; ++map) {
        for (unsigned pp = 0; pp < 4; ++pp) {
            for (unsigned op = 0; op < 256; ++op) {
                std::snprintf(name, sizeof name, "EVEX map %u pp %u opcode %02X", map, pp, op);
                judge(name, [&](auto&& test) {
                    // form is a mixed-radix number: three lengths, then W, z, b and aaa with two
                    // values each, then three vvvv, 144 in all. Form 100 gives ll = 1, w = 1, z =
                    // b = aaa = 0 and vvvv = 0xD. Changing one radix means changing the divisors
                    // after it and the loop bound.
                    for (unsigned form = 0; form < 3 * 2 * 3 * 8; ++form) {
                        const unsigned ll = form % 3, w = (form / 3) & 1, z = (form / 6) & 1,
                                       b = (form / 12) & 1, aaa = (form / 24) & 1;
                        const std::uint8_t vvvv = kVvvv[form / 48 % 3];
                        for (const auto& m : kProbeModrm) {
                            // The constant 4 is the bit that must be one, and 8 is the inverted
                            // high bit of vvvv, set so that registers stay below 16. aaa = 1 names
                            // mask k1, which gathers and scatters require; z without a mask is
                            // invalid, but other forms of the same opcode make up for that.
                            const std::uint8_t bytes[16] = {
                                0x62,
                                static_cast<std::uint8_t>(0xF0 | map),
                                static_cast<std::uint8_t>(w << 7 | vvvv << 3 | 4 | pp),
                                static_cast<std::uint8_t>(z << 7 | ll << 5 | b << 4 | 8 | aaa),
                                static_cast<std::uint8_t>(op),
                                m[0],
                                m[1]};
                            test(bytes);
                        }
                    }
                });
            }
        }
    }
    EXPECT_TRUE(judge.failures().empty()) << judge.failures();
    // Guards against forms so poor that both decoders refuse nearly everything and agree by
    // default.
    EXPECT_GT(judge.existing, 900u);
}

// Where an instruction has no operand in vvvv, every value of it but 1111 is refused, and
// so is EVEX's V' of 0 unless it extends a vector index; where it has one, every value
// decodes. Each opcode of each map, by W and vector length, in register and memory forms.
TEST(VectorOpcodes, RefuseAnUnusedVvvvExactlyWhereZydisDoes) {
    struct Map {
        bool evex;
        unsigned number;
    };
    static constexpr Map kMaps[] = {{false, 1}, {false, 2}, {false, 3}, {true, 1},
                                    {true, 2},  {true, 3},  {true, 5},  {true, 6}};
    std::vector<std::string> failures;
    std::size_t unused = 0, used = 0;
    auto fail = [&](const std::string& what, const std::uint8_t* bytes) {
        if (failures.size() < 30) failures.push_back(what + " in " + oracle::hex(bytes, 8));
    };
    auto ours = [](const std::uint8_t* bytes) {
        return intercept::decodeInstruction(bytes, 15).length != 0;
    };
    auto theirs = [](const std::uint8_t* bytes) { return oracle::zydisLength(bytes, 15) != 0; };
    for (const Map& map : kMaps) {
        // Where vvvv sits, and for EVEX the byte with V' (bit 3).
        const std::size_t fields = 2, last = 3;
        for (unsigned pp = 0; pp < 4; ++pp) {
            for (unsigned op = 0; op < 256; ++op) {
                for (unsigned form = 0; form < (map.evex ? 12u : 4u); ++form) {
                    const unsigned w = form & 1, l = form / 2 % (map.evex ? 3 : 2);
                    const unsigned aaa = map.evex ? form / 6 : 0;
                    for (const auto& m : kProbeModrm) {
                        std::uint8_t bytes[16] = {};
                        if (map.evex) {
                            const std::uint8_t evex[] = {
                                0x62,
                                static_cast<std::uint8_t>(0xF0 | map.number),
                                static_cast<std::uint8_t>(w << 7 | 0x78 | 4 | pp),
                                static_cast<std::uint8_t>(l << 5 | 8 | aaa),
                                static_cast<std::uint8_t>(op),
                                m[0],
                                m[1]};
                            std::copy(std::begin(evex), std::end(evex), bytes);
                        } else {
                            const std::uint8_t vex[] = {
                                0xC4,
                                static_cast<std::uint8_t>(0xE0 | map.number),
                                static_cast<std::uint8_t>(w << 7 | 0x78 | l << 2 | pp),
                                static_cast<std::uint8_t>(op),
                                m[0],
                                m[1]};
                            std::copy(std::begin(vex), std::end(vex), bytes);
                        }
                        if (!theirs(bytes) || !ours(bytes)) continue;
                        std::uint8_t other[16];
                        std::copy(bytes, bytes + 16, other);
                        // Used when any other value decodes: some are refused only for
                        // naming a register that another operand names already.
                        bool uses = false;
                        for (unsigned v = 0; v < 0xF && !uses; ++v) {
                            other[fields] =
                                static_cast<std::uint8_t>((bytes[fields] & 0x87) | v << 3);
                            uses = theirs(other);
                        }
                        (uses ? used : unused) += 1;
                        for (unsigned v = 0; v < 0xF; ++v) {
                            other[fields] =
                                static_cast<std::uint8_t>((bytes[fields] & 0x87) | v << 3);
                            if (ours(other) != uses) {
                                fail(uses ? "a used vvvv refused" : "an unused vvvv decoded",
                                     other);
                                break;
                            }
                        }
                        if (map.evex) {
                            std::copy(bytes, bytes + 16, other);
                            other[last] &= 0xF7;
                            if (ours(other) != theirs(other)) {
                                fail(theirs(other) ? "V' of 0 refused" : "V' of 0 decoded", other);
                            }
                        }
                    }
                }
            }
        }
    }
    std::string shown;
    for (const std::string& f : failures) shown += "\n  " + f;
    EXPECT_TRUE(failures.empty()) << shown;
    EXPECT_GT(unused, 1000u);
    EXPECT_GT(used, 1000u);
}

// Every opcode of the maps 0F 38 and 0F 3A behind each mandatory prefix, with and without
// REX.W and an operand-size prefix in front of F2 and F3 (crc32 and movbe take it).
TEST(ThreeByteOpcodes, ExistExactlyWhereZydisDecodesThem) {
    // Indexed by pp in the numbering VEX uses: 0 none, 1 for 66, 2 for F3, 3 for F2.
    static const Bytes kMandatory[] = {{}, {0x66}, {0xF3}, {0xF2}};
    OpcodeJudge judge({});
    char name[40];
    for (std::uint8_t escape : {0x38, 0x3A}) {
        for (unsigned pp = 0; pp < 4; ++pp) {
            for (unsigned op = 0; op < 256; ++op) {
                std::snprintf(name, sizeof name, "0F %02X pp %u opcode %02X", escape, pp, op);
                judge(name, [&](auto&& test) {
                    for (unsigned form = 0; form < 4; ++form) {
                        for (const auto& m : kProbeModrm) {
                            std::uint8_t bytes[16] = {};
                            std::size_t n = 0;
                            // Only in front of F3 and F2, where 66 is an additional prefix. With
                            // pp 0 it would turn the form into that of pp 1, so for pp 0 and 1
                            // this bit of form changes nothing.
                            if ((form & 1) != 0 && pp >= 2) bytes[n++] = 0x66;
                            for (std::uint8_t p : kMandatory[pp]) bytes[n++] = p;
                            // REX goes after the mandatory prefix and right before 0F, or it would
                            // have no effect. Form 3 with pp 3, escape 38, opcode F1 and ModRM C0
                            // yields 66 F2 48 0F 38 F1 C0 00, the longest case at eight bytes.
                            if ((form & 2) != 0) bytes[n++] = 0x48;
                            for (std::uint8_t b : {std::uint8_t{0x0F}, escape,
                                                   static_cast<std::uint8_t>(op), m[0], m[1]}) {
                                bytes[n++] = b;
                            }
                            test(bytes);
                        }
                    }
                });
            }
        }
    }
    EXPECT_TRUE(judge.failures().empty()) << judge.failures();
    EXPECT_GT(judge.existing, 100u);
}

// Instructions a prologue is made of, with their displacements and immediates left to fill.
struct Piece {
    // A complete instruction with zeros where the field goes. Only that field is overwritten, so
    // immediates behind it, such as the 1 of the cmp, stay as written; field + fieldSize must not
    // exceed the size.
    Bytes bytes;
    int field = -1;     // offset of a random displacement, -1 for none
    int fieldSize = 0;  // 1 or 4
};

// The test picks by index modulo the size, so adding, removing or reordering entries changes the
// prologues each seed produces.
const std::vector<Piece>& pieces() {
    static const std::vector<Piece> kPieces = {
        {{0x55}},
        {{0x53}},
        {{0x41, 0x57}},
        {{0x48, 0x89, 0xE5}},
        {{0x48, 0x83, 0xEC, 0x28}},
        {{0xF3, 0x0F, 0x1E, 0xFA}},
        {{0x0F, 0x1F, 0x44, 0x00, 0x00}},
        {{0x31, 0xC0}},
        {{0x85, 0xC9}},
        {{0x48, 0x8D, 0x05, 0, 0, 0, 0}, 3, 4},                    // lea rax,[rip+d]
        {{0x48, 0x8B, 0x0D, 0, 0, 0, 0}, 3, 4},                    // mov rcx,[rip+d]
        {{0x80, 0x3D, 0, 0, 0, 0, 0x01}, 2, 4},                    // cmp byte [rip+d],1
        {{0xC7, 0x05, 0, 0, 0, 0, 7, 0, 0, 0}, 2, 4},              // mov dword [rip+d],7
        {{0xFF, 0x15, 0, 0, 0, 0}, 2, 4},                          // call [rip+d]
        {{0x66, 0x0F, 0x6F, 0x05, 0, 0, 0, 0}, 4, 4},              // movdqa xmm0,[rip+d]
        {{0xC5, 0xFE, 0x6F, 0x19}},                                // vmovdqu ymm3,[rcx]
        {{0xC5, 0xF8, 0x77}},                                      // vzeroupper
        {{0xC5, 0xF9, 0x70, 0x05, 0, 0, 0, 0, 0x1B}, 4, 4},        // vpshufd xmm0,[rip+d],1Bh
        {{0xC4, 0xE2, 0x79, 0x58, 0x05, 0, 0, 0, 0}, 5, 4},        // vpbroadcastd xmm0,[rip+d]
        {{0xC4, 0xE3, 0x79, 0x0F, 0x05, 0, 0, 0, 0, 8}, 5, 4},     // vpalignr xmm0,xmm0,[rip+d],8
        {{0x62, 0xF1, 0x7C, 0x48, 0x10, 0x05, 0, 0, 0, 0}, 6, 4},  // vmovups zmm0,[rip+d]
        {{0x62, 0xF3, 0xFD, 0x48, 0x43, 0x05, 0, 0, 0, 0, 1}, 6, 4},  // vshufi64x2 ..,[rip+d],1
        {{0xE8, 0, 0, 0, 0}, 1, 4},                                   // call rel32
        {{0x0F, 0x84, 0, 0, 0, 0}, 2, 4},                             // je rel32
        {{0x0F, 0x8F, 0, 0, 0, 0}, 2, 4},                             // jg rel32
        {{0x75, 0}, 1, 1},                                            // jne rel8
        {{0x72, 0}, 1, 1},                                            // jb rel8
        {{0xE9, 0, 0, 0, 0}, 1, 4},                                   // jmp rel32
        {{0xEB, 0}, 1, 1},                                            // jmp rel8
    };
    return kPieces;
}

class RelocationOracle : public testing::TestWithParam<std::uint64_t> {};

// Builds a prologue from random pieces, plans it, relocates it to an invented address and lets the
// oracle compare both copies. The code lies in code and out, while source and trampoline are
// made-up addresses for the arithmetic.
TEST_P(RelocationOracle, RelocatedProloguesReachTheSameAddresses) {
    constexpr std::size_t kPrologues = 20000;
    std::mt19937_64 random(GetParam());
    std::size_t relocated = 0, outOfReach = 0;
    std::vector<std::string> failures;
    for (std::size_t n = 0; n < kPrologues && failures.size() < 10; ++n) {
        Bytes code;
        const std::size_t count = 1 + random() % 4;
        for (std::size_t p = 0; p < count; ++p) {
            const Piece& piece = pieces()[random() % pieces().size()];
            Bytes bytes = piece.bytes;
            if (piece.field >= 0) {
                std::uint32_t value = static_cast<std::uint32_t>(random());
                // Mostly near, sometimes anywhere in the rel32 range.
                if (piece.fieldSize == 4 && random() % 2 == 0) value %= 0x10000;
                for (int b = 0; b < piece.fieldSize; ++b) {
                    // Displacements are stored little-endian, lowest byte first.
                    bytes[piece.field + b] = static_cast<std::uint8_t>(value >> (8 * b));
                }
            }
            code.insert(code.end(), bytes.begin(), bytes.end());
        }
        // int3 bytes stand for the code behind the prologue, so that even a single one-byte push
        // leaves the planner 17 bytes to look at.
        code.resize(code.size() + 16, 0xCC);
        const auto plan = intercept::planPrologue(code.data(), code.size());
        // Some random sequences cannot be planned and are passed over. If too many were, the
        // minimum for relocated at the end would fail.
        if (plan.status != intercept::PlanStatus::kOk) continue;

        // Lies between 2^44 and 2^45, so adding or subtracting a few GiB can neither wrap around
        // nor leave the lower canonical half.
        const std::uint64_t source = 0x0000100000000000 + (random() & 0x00000FFFFFFFFFF0);
        // Trampolines within a few GiB either way: near, at the edge of rel32, beyond it.
        const std::int64_t distance =
            static_cast<std::int64_t>(random() % (std::uint64_t{6} << 30)) -
            (std::int64_t{3} << 30);
        // A negative distance becomes a large unsigned number, and the modulo 2^64 addition then
        // subtracts as intended.
        const std::uint64_t trampoline = source + static_cast<std::uint64_t>(distance);
        std::uint8_t out[intercept::kMaxTrampolineSize];
        const std::size_t written =
            intercept::relocate(plan, code.data(), source, out, trampoline, sizeof out);
        if (written == 0) {
            // Only a RIP-relative operand out of reach of the new place may refuse it.
            std::uintptr_t references[intercept::kMaxReferences];
            const std::size_t referenced =
                intercept::referencedAddresses(plan, code.data(), source, references);
            bool farOperand = false;
            for (std::size_t r = 0; r < referenced; ++r) {
                const std::uint64_t a = references[r];
                const std::uint64_t gap = a > trampoline ? a - trampoline : trampoline - a;
                // The limit is 256 bytes short of 2 GiB because the gap is measured from the start
                // of the trampoline, but a displacement counts from the end of its instruction. An
                // address 0x7FFFFFFB below the start needs -0x80000002 from an instruction ending
                // at offset 7, which no longer fits.
                farOperand |= gap > 0x7FFFFF00;
            }
            if (!farOperand)
                failures.push_back("refused " + oracle::hex(code.data(), plan.covered));
            ++outOfReach;
            continue;
        }
        ++relocated;
        // An empty string means that the oracle found nothing wrong; otherwise it says what
        // differs.
        const std::string problem =
            oracle::checkRelocation(plan, code.data(), source, out, written, trampoline);
        if (!problem.empty()) {
            failures.push_back(oracle::hex(code.data(), plan.covered) + ": " + problem);
        }
    }
    std::string shown;
    for (const std::string& f : failures) shown += "\n  " + f;
    EXPECT_TRUE(failures.empty()) << shown;
    // At least a quarter must have been relocated and checked, more than 5000 of the 20000, or the
    // empty failure list would prove little.
    EXPECT_GT(relocated, kPrologues / 4);
    EXPECT_GT(outOfReach, 0u) << "the far distances were never tried";
}

INSTANTIATE_TEST_SUITE_P(Seeds, RelocationOracle, testing::Values(7u, 4099, 0xBEEF));

}  // namespace

// Our decoder and relocation judged by Zydis over many generated cases with fixed seeds.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "intercept/x86_decoder.h"
#include "tests/intercept/zydis_oracle.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Byte strings shaped like instructions: a few legacy prefixes, often a REX, a one-, two- or
// three-byte opcode, then random operand bytes. Plain random bytes would mostly test the
// one-byte table.
class InstructionShapes {
  public:
    explicit InstructionShapes(std::uint64_t seed) : random_(seed) {}

    void next(std::uint8_t (&out)[16]) {
        static constexpr std::uint8_t kPrefixes[] = {0x66, 0x66, 0x67, 0xF2, 0xF3, 0xF0,
                                                     0x2E, 0x3E, 0x26, 0x36, 0x64, 0x65};
        std::size_t n = 0;
        const unsigned prefixes = pick(8) < 5 ? 0 : pick(3) + 1;
        for (unsigned p = 0; p < prefixes; ++p) out[n++] = kPrefixes[pick(sizeof kPrefixes)];
        if (pick(2) == 0) out[n++] = static_cast<std::uint8_t>(0x40 | pick(16));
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
    unsigned pick(unsigned bound) { return static_cast<unsigned>(random_() % bound); }
    std::mt19937_64 random_;
};

struct Tally {
    std::size_t compared = 0;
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
    }
    std::string shown;
    for (const std::string& m : tally.mismatches) shown += "\n  " + m;
    EXPECT_TRUE(tally.mismatches.empty()) << shown;
    // A generator that stopped producing decodable strings would compare nothing.
    EXPECT_GT(tally.compared, kStrings / 4);
}

INSTANTIATE_TEST_SUITE_P(Seeds, DecoderOracle, testing::Values(1u, 20231, 0xC0FFEE));

// Instructions a prologue is made of, with their displacements and immediates left to fill.
struct Piece {
    Bytes bytes;
    int field = -1;     // offset of a random displacement, -1 for none
    int fieldSize = 0;  // 1 or 4
};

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
        {{0x48, 0x8D, 0x05, 0, 0, 0, 0}, 3, 4},        // lea rax,[rip+d]
        {{0x48, 0x8B, 0x0D, 0, 0, 0, 0}, 3, 4},        // mov rcx,[rip+d]
        {{0x80, 0x3D, 0, 0, 0, 0, 0x01}, 2, 4},        // cmp byte [rip+d],1
        {{0xC7, 0x05, 0, 0, 0, 0, 7, 0, 0, 0}, 2, 4},  // mov dword [rip+d],7
        {{0xFF, 0x15, 0, 0, 0, 0}, 2, 4},              // call [rip+d]
        {{0x66, 0x0F, 0x6F, 0x05, 0, 0, 0, 0}, 4, 4},  // movdqa xmm0,[rip+d]
        {{0xE8, 0, 0, 0, 0}, 1, 4},                    // call rel32
        {{0x0F, 0x84, 0, 0, 0, 0}, 2, 4},              // je rel32
        {{0x0F, 0x8F, 0, 0, 0, 0}, 2, 4},              // jg rel32
        {{0x75, 0}, 1, 1},                             // jne rel8
        {{0x72, 0}, 1, 1},                             // jb rel8
        {{0xE9, 0, 0, 0, 0}, 1, 4},                    // jmp rel32
        {{0xEB, 0}, 1, 1},                             // jmp rel8
    };
    return kPieces;
}

class RelocationOracle : public testing::TestWithParam<std::uint64_t> {};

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
                    bytes[piece.field + b] = static_cast<std::uint8_t>(value >> (8 * b));
                }
            }
            code.insert(code.end(), bytes.begin(), bytes.end());
        }
        code.resize(code.size() + 16, 0xCC);
        const auto plan = intercept::planPrologue(code.data(), code.size());
        if (plan.status != intercept::PlanStatus::kOk) continue;

        const std::uint64_t source = 0x0000100000000000 + (random() & 0x00000FFFFFFFFFF0);
        // Trampolines within a few GiB either way: near, at the edge of rel32, beyond it.
        const std::int64_t distance =
            static_cast<std::int64_t>(random() % (std::uint64_t{6} << 30)) -
            (std::int64_t{3} << 30);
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
                farOperand |= gap > 0x7FFFFF00;
            }
            if (!farOperand)
                failures.push_back("refused " + oracle::hex(code.data(), plan.covered));
            ++outOfReach;
            continue;
        }
        ++relocated;
        const std::string problem =
            oracle::checkRelocation(plan, code.data(), source, out, written, trampoline);
        if (!problem.empty()) {
            failures.push_back(oracle::hex(code.data(), plan.covered) + ": " + problem);
        }
    }
    std::string shown;
    for (const std::string& f : failures) shown += "\n  " + f;
    EXPECT_TRUE(failures.empty()) << shown;
    EXPECT_GT(relocated, kPrologues / 4);
    EXPECT_GT(outOfReach, 0u) << "the far distances were never tried";
}

INSTANTIATE_TEST_SUITE_P(Seeds, RelocationOracle, testing::Values(7u, 4099, 0xBEEF));

}  // namespace

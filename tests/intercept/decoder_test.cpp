#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "intercept/x86/decode.h"
#include "intercept/x86/plan.h"
#include "intercept/x86/relocate.h"
#include "tests/support/case_names.h"

namespace {

using intercept::Flow;
using intercept::PlanStatus;
using Bytes = std::vector<std::uint8_t>;
using mirrel::test::PrintTo;

// One instruction and what the decoder should report for it. The defaults suit an ordinary
// instruction that falls through and has no RIP-relative operand, so most rows give just a name,
// bytes and length.
struct DecodeCase {
    std::string name;
    Bytes bytes;
    std::size_t length;  // 0: refused
    // Ignored when length is 0, as is ripAt: a refused instruction promises nothing beyond its
    // zero length.
    Flow flow = Flow::kNext;
    // Offset of the 4-byte RIP-relative displacement from the start of the instruction. 0 can
    // stand for "none" because at least an opcode and a ModRM byte come first; in 48 8D 05
    // followed by a displacement it is 3.
    std::size_t ripAt = 0;
};

class Decode : public testing::TestWithParam<DecodeCase> {};

// The length is compared even for refused input, where it must be 0. The other two results are
// compared only after a successful decode.
TEST_P(Decode, LengthFlowAndRipOperand) {
    const DecodeCase& c = GetParam();
    // Trailing int3s show that the decoder stops at the instruction's own end.
    Bytes code = c.bytes;
    // Works on a copy, so c.bytes.size() below still gives the length without the padding.
    code.resize(code.size() + 8, 0xCC);
    // The limit is the size of the case's own bytes, not of the padded copy. This is what makes
    // the truncated cases meaningful: 48 8D 05 00 needs 7 bytes and has 4, so it must be refused
    // even though readable bytes follow.
    const auto decoded = intercept::decodeInstruction(code.data(), c.bytes.size());
    EXPECT_EQ(decoded.length, c.length);
    if (c.length != 0) {
        EXPECT_EQ(decoded.flow, c.flow);
        EXPECT_EQ(decoded.ripDisplacementAt, c.ripAt);
    }
}

// The displacement or immediate 0x12345678 in little-endian order. Its four bytes all differ and
// are not zero, and the tables use it wherever only the width of the field matters.
const Bytes kD32 = {0x78, 0x56, 0x34, 0x12};

// Joins byte groups in order, so a row can keep opcode, displacement and immediate apart. A braced
// group is a list of values: {8} is one byte with the value 8, not eight zero bytes.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Instructions, Decode,
    testing::Values(
        DecodeCase{"push_rbp", {0x55}, 1}, DecodeCase{"push_r15", {0x41, 0x57}, 2},
        DecodeCase{"mov_rbp_rsp", {0x48, 0x89, 0xE5}, 3},
        DecodeCase{"sub_rsp_imm8", {0x48, 0x83, 0xEC, 0x28}, 4},
        DecodeCase{"sub_rsp_imm32", {0x48, 0x81, 0xEC, 0x00, 0x01, 0x00, 0x00}, 7},
        DecodeCase{"lea_rip", cat({{0x48, 0x8D, 0x05}, kD32}), 7, Flow::kNext, 3},
        DecodeCase{"mov_load_rip", cat({{0x48, 0x8B, 0x0D}, kD32}), 7, Flow::kNext, 3},
        DecodeCase{"mov_rip_then_imm32", cat({{0xC7, 0x05}, kD32, kD32}), 10, Flow::kNext, 2},
        DecodeCase{"cmp_rip_imm8", cat({{0x80, 0x3D}, kD32, {0x00}}), 7, Flow::kNext, 2},
        DecodeCase{"store_sib_disp8", {0x48, 0x89, 0x5C, 0x24, 0x08}, 5},
        DecodeCase{"load_sib_disp32", {0x48, 0x8B, 0x84, 0x24, 0x00, 0x01, 0x00, 0x00}, 8},
        DecodeCase{"sib_without_base", cat({{0x8B, 0x04, 0x25}, kD32}), 7},
        DecodeCase{"modrm_disp32", cat({{0x89, 0x83}, kD32}), 6},
        DecodeCase{"stack_cookie_fs", {0x64, 0x48, 0x8B, 0x04, 0x25, 0x28, 0, 0, 0}, 9},
        DecodeCase{"endbr64", {0xF3, 0x0F, 0x1E, 0xFA}, 4},
        DecodeCase{"nop5", {0x0F, 0x1F, 0x44, 0x00, 0x00}, 5},
        DecodeCase{"nop9", {0x66, 0x0F, 0x1F, 0x84, 0x00, 0, 0, 0, 0}, 9},
        DecodeCase{"xchg_ax_nop", {0x66, 0x90}, 2},
        DecodeCase{"mov_eax_imm32", {0xB8, 1, 0, 0, 0}, 5},
        DecodeCase{"mov_rax_imm64", {0x48, 0xB8, 1, 2, 3, 4, 5, 6, 7, 8}, 10},
        DecodeCase{"mov_ax_imm16", {0x66, 0xB8, 0x34, 0x12}, 4},
        DecodeCase{"mov_rm_imm32", {0x48, 0xC7, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF}, 7},
        DecodeCase{"mov_word_imm16", {0x66, 0xC7, 0x45, 0xF8, 0x34, 0x12}, 6},
        DecodeCase{"xor_rax", {0x48, 0x31, 0xC0}, 3}, DecodeCase{"and_imm8_al", {0x24, 0x0F}, 2},
        DecodeCase{"test_ecx", {0x85, 0xC9}, 2}, DecodeCase{"test_cl_imm8", {0xF6, 0xC1, 0x01}, 3},
        DecodeCase{"test_ecx_imm32", {0xF7, 0xC1, 0, 0, 1, 0}, 6},
        DecodeCase{"neg_eax_no_imm", {0xF7, 0xD8}, 2},
        DecodeCase{"movaps_spill", {0x0F, 0x29, 0x74, 0x24, 0x20}, 5},
        DecodeCase{"movdqa", {0x66, 0x0F, 0x6F, 0xC1}, 4},
        DecodeCase{"pshufb_0f38", {0x66, 0x0F, 0x38, 0x00, 0xC1}, 5},
        DecodeCase{"palignr_0f3a", {0x66, 0x0F, 0x3A, 0x0F, 0xC1, 0x08}, 6},
        DecodeCase{"crc32_f2_0f38", {0xF2, 0x0F, 0x38, 0xF1, 0xC1}, 5},
        DecodeCase{"crc32_word_66_before_f2", {0x66, 0xF2, 0x0F, 0x38, 0xF1, 0xC1}, 6},
        DecodeCase{"movbe_66", {0x66, 0x0F, 0x38, 0xF0, 0x01}, 5},
        DecodeCase{"undefined_0f38", {0x66, 0x0F, 0x38, 0x50, 0xC1}, 0},
        DecodeCase{"pshufb_f3_undefined", {0xF3, 0x0F, 0x38, 0x00, 0xC1}, 0},
        DecodeCase{"undefined_0f3a", {0x66, 0x0F, 0x3A, 0x30, 0xC1, 0x00}, 0},
        DecodeCase{"lock_cmpxchg", {0xF0, 0x48, 0x0F, 0xB1, 0x0E}, 5},
        DecodeCase{"enter", {0xC8, 0x20, 0x00, 0x00}, 4}, DecodeCase{"call_rax", {0xFF, 0xD0}, 2},
        DecodeCase{"call_rip_slot", cat({{0xFF, 0x15}, kD32}), 6, Flow::kNext, 2},
        DecodeCase{"ret", {0xC3}, 1, Flow::kEnd},
        DecodeCase{"ret_imm16", {0xC2, 0x08, 0x00}, 3, Flow::kEnd},
        DecodeCase{"int3", {0xCC}, 1, Flow::kEnd}, DecodeCase{"ud2", {0x0F, 0x0B}, 2, Flow::kEnd},
        DecodeCase{"jmp_rax", {0xFF, 0xE0}, 2, Flow::kEnd},
        DecodeCase{"jmp_rip_slot", cat({{0xFF, 0x25}, kD32}), 6, Flow::kEnd, 2},
        DecodeCase{"jmp_rel8", {0xEB, 0x10}, 2, Flow::kJump},
        DecodeCase{"jmp_rel32", cat({{0xE9}, kD32}), 5, Flow::kJump},
        DecodeCase{"je_rel8", {0x74, 0x05}, 2, Flow::kConditional},
        DecodeCase{"jne_rel32", cat({{0x0F, 0x85}, kD32}), 6, Flow::kConditional},
        DecodeCase{"call_rel32", cat({{0xE8}, kD32}), 5, Flow::kCall},
        DecodeCase{"loop", {0xE2, 0xFE}, 2, Flow::kUnrelocatable},
        DecodeCase{"jrcxz", {0xE3, 0x00}, 2, Flow::kUnrelocatable},
        DecodeCase{"xbegin", cat({{0xC7, 0xF8}, kD32}), 6, Flow::kUnrelocatable},
        DecodeCase{"rexw_overrides_66_for_imm", cat({{0x66, 0x48, 0x05}, kD32}), 7},
        DecodeCase{"rexw_overrides_66_group1", cat({{0x66, 0x48, 0x81, 0xC1}, kD32}), 8},
        DecodeCase{"rexw_overrides_66_test_imm", cat({{0x66, 0x48, 0xF7, 0xC1}, kD32}), 8},
        DecodeCase{"add_ax_imm16", {0x66, 0x05, 0x34, 0x12}, 4},
        DecodeCase{"mov_to_cr_ignores_mod", {0x0F, 0x22, 0x05}, 3},
        DecodeCase{"mov_from_cr_memory_looking", {0x0F, 0x20, 0x84}, 3},
        DecodeCase{"mov_to_dr_ignores_mod", {0x0F, 0x23, 0x45}, 3},
        DecodeCase{"extrq_two_imm8", {0x66, 0x0F, 0x78, 0xC1, 0x04, 0x08}, 6},
        DecodeCase{"insertq_two_imm8", {0xF2, 0x0F, 0x78, 0xCA, 0x04, 0x08}, 6},
        DecodeCase{"insertq_wins_over_66", {0x66, 0xF2, 0x0F, 0x78, 0xCA, 0x04, 0x08}, 7},
        DecodeCase{"extrq_register_form", {0x66, 0x0F, 0x79, 0xCA}, 4},
        DecodeCase{"vmread_no_imm", {0x0F, 0x78, 0xC1}, 3},
        DecodeCase{"f3_0f78_refused", {0xF3, 0x0F, 0x78, 0xC1, 0x04, 0x08}, 0},
        DecodeCase{"pop_rm", {0x8F, 0xC0}, 2},
        DecodeCase{"xop_refused", {0x8F, 0xE9, 0x78, 0xC2, 0xC1, 0x08}, 0},
        DecodeCase{"hlt", {0xF4}, 1, Flow::kEnd},
        DecodeCase{"ud0", {0x0F, 0xFF, 0xC0}, 3, Flow::kEnd},
        DecodeCase{"ud1", {0x0F, 0xB9, 0x45, 0x08}, 4, Flow::kEnd},
        DecodeCase{"sysret", {0x48, 0x0F, 0x07}, 3, Flow::kEnd},
        DecodeCase{"sysexit", {0x0F, 0x35}, 2, Flow::kEnd},
        DecodeCase{"iretq", {0x48, 0xCF}, 2, Flow::kEnd},
        DecodeCase{"vzeroupper_has_no_modrm", {0xC5, 0xF8, 0x77}, 3},
        DecodeCase{"vex2_load", {0xC5, 0xFE, 0x6F, 0x19}, 4},
        DecodeCase{"vex2_disp8", {0xC5, 0xFA, 0x6F, 0x41, 0x74}, 5},
        DecodeCase{"vex2_rip", cat({{0xC5, 0xFE, 0x6F, 0x05}, kD32}), 8, Flow::kNext, 4},
        DecodeCase{"vex2_rip_then_imm8", cat({{0xC5, 0xF9, 0x70, 0x05}, kD32, {0x1B}}), 9,
                   Flow::kNext, 4},
        DecodeCase{"vex3_map_0f38", {0xC4, 0xE2, 0x79, 0x00, 0xC1}, 5},
        DecodeCase{"vex3_map_0f38_rip", cat({{0xC4, 0xE2, 0x79, 0x58, 0x05}, kD32}), 9, Flow::kNext,
                   5},
        DecodeCase{"vex3_map_0f3a_rip_then_imm8", cat({{0xC4, 0xE3, 0x79, 0x0F, 0x05}, kD32, {8}}),
                   10, Flow::kNext, 5},
        DecodeCase{"vex3_sib_disp32", cat({{0xC4, 0xC1, 0x7E, 0x6F, 0x9C, 0x24}, kD32}), 10},
        DecodeCase{"evex_register", {0x62, 0xF1, 0x7C, 0x48, 0x28, 0xC1}, 6},
        DecodeCase{"evex_compressed_disp8", {0x62, 0xF1, 0x7C, 0x48, 0x10, 0x40, 0x01}, 7},
        DecodeCase{"evex_rip", cat({{0x62, 0xF1, 0x7C, 0x48, 0x10, 0x05}, kD32}), 10, Flow::kNext,
                   6},
        DecodeCase{"evex_map_0f3a_imm8", {0x62, 0xF3, 0xFD, 0x48, 0x43, 0xC1, 0x01}, 7},
        DecodeCase{"evex_map5_fp16", {0x62, 0xF5, 0x7C, 0x48, 0x58, 0xC1}, 6},
        DecodeCase{"vex_after_66", {0x66, 0xC5, 0xF8, 0x77}, 0},
        DecodeCase{"vex_after_rex", {0x48, 0xC5, 0xF8, 0x77}, 0},
        DecodeCase{"vex_after_lock", {0xF0, 0xC5, 0xF8, 0x77}, 0},
        DecodeCase{"vex_after_f3", {0xF3, 0xC4, 0xE2, 0x79, 0x00, 0xC1}, 0},
        DecodeCase{"vex_undefined_opcode", {0xC5, 0xF8, 0x00, 0xC0}, 0},
        DecodeCase{"vex_map_0", {0xC4, 0xE0, 0x79, 0x00, 0xC1}, 0},
        DecodeCase{"vex_map_4", {0xC4, 0xE4, 0x79, 0x00, 0xC1}, 0},
        DecodeCase{"evex_reserved_bit_3", {0x62, 0xF9, 0x7C, 0x48, 0x28, 0xC1}, 0},
        DecodeCase{"evex_fixed_bit_clear", {0x62, 0xF1, 0x78, 0x48, 0x28, 0xC1}, 0},
        DecodeCase{"evex_map_4", {0x62, 0xF4, 0x7C, 0x48, 0x28, 0xC1}, 0},
        // vvvv is stored inverted; 1111 names no register. Where the instruction has no
        // operand there, any other value is #UD, and so is EVEX's V' of 0.
        DecodeCase{"vmovntpd_store", {0xC5, 0xFD, 0x2B, 0x01}, 4},
        DecodeCase{"vmovntpd_with_vvvv", {0xC5, 0x65, 0x2B, 0x01}, 0},
        DecodeCase{"vzeroupper_with_vvvv", {0xC5, 0xF0, 0x77}, 0},
        DecodeCase{"vpbroadcastd_register", {0xC4, 0xE2, 0x79, 0x58, 0xC1}, 5},
        DecodeCase{"vpbroadcastd_with_vvvv", {0xC4, 0xE2, 0x71, 0x58, 0xC1}, 0},
        DecodeCase{"vextractf128", {0xC4, 0xE3, 0x7D, 0x19, 0xC1, 0x01}, 6},
        DecodeCase{"vextractf128_with_vvvv", {0xC4, 0xE3, 0x75, 0x19, 0xC1, 0x01}, 0},
        DecodeCase{"vmovss_merges_between_registers", {0xC5, 0xE2, 0x10, 0xC1}, 4},
        DecodeCase{"vmovss_load", {0xC5, 0xFA, 0x10, 0x01}, 4},
        DecodeCase{"vmovss_load_with_vvvv", {0xC5, 0xE2, 0x10, 0x01}, 0},
        DecodeCase{"kandw_three_operands", {0xC5, 0xEC, 0x41, 0xC1}, 4},
        DecodeCase{"kand_two_operand_form_with_vvvv", {0xC5, 0xE8, 0x41, 0xC1}, 0},
        DecodeCase{"evex_vmovups_with_vvvv", {0x62, 0xF1, 0x3C, 0x48, 0x10, 0x01}, 0},
        DecodeCase{"evex_vmovups_with_v_prime", {0x62, 0xF1, 0x7C, 0x40, 0x10, 0x01}, 0},
        DecodeCase{"evex_vaddps_v_prime_names_zmm16", {0x62, 0xF1, 0x7C, 0x40, 0x58, 0x01}, 6},
        DecodeCase{
            "evex_gather_v_prime_extends_index", {0x62, 0xF2, 0x7D, 0x41, 0x92, 0x04, 0x08}, 7},
        DecodeCase{"evex_gather_with_vvvv", {0x62, 0xF2, 0x3D, 0x49, 0x92, 0x04, 0x08}, 0},
        // EVEX's L'L = 11 is reserved, save as the rounding mode between registers.
        DecodeCase{"evex_512_bit_memory", {0x62, 0x01, 0x7D, 0x4D, 0x62, 0x01}, 6},
        DecodeCase{"evex_length_11_memory", {0x62, 0x01, 0x7D, 0x6D, 0x62, 0x01}, 0},
        DecodeCase{"evex_length_11_registers", {0x62, 0xF1, 0x7C, 0x68, 0x58, 0xC1}, 0},
        DecodeCase{"evex_rounding_between_registers", {0x62, 0xF1, 0x7C, 0x78, 0x58, 0xC1}, 6},
        DecodeCase{"vex_truncated_payload", {0xC4, 0xE2, 0x79}, 0},
        DecodeCase{"vex_truncated_operand", {0xC5, 0xFE, 0x6F, 0x05, 0, 0}, 0},
        DecodeCase{"evex_eip_relative", cat({{0x67, 0x62, 0xF1, 0x7C, 0x48, 0x10, 0x05}, kD32}), 0},
        DecodeCase{"inc_byte", {0xFE, 0x00}, 2}, DecodeCase{"fe_reg2_invalid", {0xFE, 0xD0}, 0},
        DecodeCase{"fe_reg7_memory_invalid", {0xFE, 0x38}, 0},
        DecodeCase{"c6_reg1_invalid", {0xC6, 0xC8, 0x01}, 0},
        DecodeCase{"c7_reg1_memory_invalid", cat({{0xC7, 0x08}, kD32}), 0},
        DecodeCase{"c6_reg7_memory_invalid", {0xC6, 0x38, 0x01}, 0},
        DecodeCase{"xabort", {0xC6, 0xF8, 0x01}, 3},
        DecodeCase{"c6_f9_invalid", {0xC6, 0xF9, 0x01}, 0}, DecodeCase{"mov_ds", {0x8E, 0xD8}, 2},
        DecodeCase{"mov_from_sreg7_invalid", {0x8C, 0xF8}, 0},
        DecodeCase{"mov_to_sreg6_invalid", {0x8E, 0xF0}, 0},
        DecodeCase{"mov_to_cs_invalid", {0x8E, 0xC8}, 0},
        DecodeCase{"lock_add_memory", {0xF0, 0x01, 0x00}, 3},
        DecodeCase{"lock_add_register_invalid", {0xF0, 0x01, 0xC0}, 0},
        DecodeCase{"lock_cmp_invalid", {0xF0, 0x80, 0x38, 0x01}, 0},
        DecodeCase{"lock_jcc_invalid", {0xF0, 0x76, 0x00}, 0},
        DecodeCase{"lock_mov_invalid", {0xF0, 0x88, 0x00}, 0},
        DecodeCase{"lock_jmp_memory_invalid", {0xF0, 0xFF, 0x24, 0x24}, 0},
        DecodeCase{"lock_xadd", {0xF0, 0x0F, 0xC1, 0x01}, 4},
        DecodeCase{"lock_sse_invalid", {0xF0, 0x0F, 0x10, 0x00}, 0},
        DecodeCase{"fld_st0", {0xD9, 0xC0}, 2}, DecodeCase{"x87_d9_d1_invalid", {0xD9, 0xD1}, 0},
        DecodeCase{"x87_d9_reg1_memory_invalid", {0xD9, 0x08}, 0},
        DecodeCase{"x87_db_fa_invalid", {0xDB, 0xFA}, 0},
        DecodeCase{"x87_dd_reg5_memory_invalid", {0xDD, 0x28}, 0},
        DecodeCase{"x87_de_db_invalid", {0xDE, 0xDB}, 0},
        DecodeCase{"far_call_memory", {0xFF, 0x18}, 2},
        DecodeCase{"far_call_register_invalid", {0xFF, 0xD8}, 0},
        DecodeCase{"far_jmp_register_invalid", {0xFF, 0xE8}, 0},
        DecodeCase{"lea_register_invalid", {0x8D, 0xC0}, 0},
        DecodeCase{"sldt", {0x0F, 0x00, 0xC0}, 3},
        DecodeCase{"group6_reg6_invalid", {0x0F, 0x00, 0xF0}, 0},
        DecodeCase{"group6_reg7_memory_invalid", {0x0F, 0x00, 0x38}, 0},
        DecodeCase{"movmskps", {0x0F, 0x50, 0xC1}, 3},
        DecodeCase{"movmskps_memory_invalid", {0x0F, 0x50, 0x00}, 0},
        DecodeCase{"movmsk_f3_invalid", {0xF3, 0x0F, 0x50, 0xC1}, 0},
        DecodeCase{"push_es_invalid", {0x06}, 0},
        DecodeCase{"amd3dnow_refused", {0x0F, 0x0F, 0xC1, 0x9E}, 0},
        DecodeCase{"ff_reg7_invalid", {0xFF, 0xF8}, 0},
        DecodeCase{"prefix_after_rex", {0x40, 0x66, 0x90}, 0},
        DecodeCase{"eip_relative", cat({{0x67, 0x8B, 0x05}, kD32}), 0},
        DecodeCase{"jmp_rel16", {0x66, 0xE9, 0x00, 0x00}, 0},
        DecodeCase{"tls_call_padded_with_66_rexw", cat({{0x66, 0x66, 0x48, 0xE8}, kD32}), 8,
                   Flow::kCall},
        DecodeCase{"truncated_disp", {0x48, 0x8D, 0x05, 0x00}, 0},
        DecodeCase{"truncated_imm64", {0x48, 0xB8, 1, 2, 3, 4, 5, 6, 7}, 0},
        DecodeCase{"only_prefixes", {0x66, 0x66, 0xF3}, 0},
        DecodeCase{"longer_than_15",
                   {0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
                    0x66, 0x66, 0x90},
                   0}),
    mirrel::test::caseName);

// A function's first bytes and the plan expected for them. The last two fields matter only when
// status is kOk, so rows for refused prologues leave them out.
struct PlanCase {
    std::string name;
    Bytes bytes;
    PlanStatus status;
    // Total length of the whole instructions that make room for a 5-byte jump. In frame_setup the
    // first two instructions give 1 + 3 = 4 bytes, which is too few, so the third is taken as well
    // and the result is 8.
    std::size_t covered = 0;
    // True when control does not run on from the displaced instructions into the bytes after them,
    // as with a ret or an unconditional jump. A trampoline then needs no jump back.
    bool endsFunction = false;
};

class Plan : public testing::TestWithParam<PlanCase> {};

// Compares the status first, so a row shows which reason for refusal wins as well as the fact of
// it.
TEST_P(Plan, WholeInstructionsCoveringThePatch) {
    const PlanCase& c = GetParam();
    // The size marks the end of what may be read. In end_of_readable_memory the push decodes but
    // the next instruction is cut off, which must give kUndecodable and not kTooShort.
    const auto plan = intercept::planPrologue(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(plan.status, c.status);
    // A refused plan has no promised contents, so its other fields are not compared.
    if (c.status == PlanStatus::kOk) {
        EXPECT_EQ(plan.covered, c.covered);
        EXPECT_EQ(plan.endsFunction, c.endsFunction);
    }
}

// A branch may leave the displaced bytes but not land inside them. In forward_branch the je ends
// at 4 and jumps 6 bytes on to 10, exactly the first byte after the covered range, so it is
// accepted. In branch_into_moved_bytes the target is 4 while 5 bytes are covered, and in
// loop_to_entry it is 0, so both are refused. A function that ends before byte 5 is too short, but
// one whose ret is the fifth byte still fits. The two rows that start with EB 06 differ in the
// bytes 'v', '2' after the jump, which mark the skipped bytes as type data.
INSTANTIATE_TEST_SUITE_P(
    Prologues, Plan,
    testing::Values(
        PlanCase{"frame_setup",
                 {0x55, 0x48, 0x89, 0xE5, 0x48, 0x83, 0xEC, 0x20, 0xCC},
                 PlanStatus::kOk,
                 8},
        PlanCase{"exactly_five", {0x53, 0x48, 0x83, 0xEC, 0x20, 0xCC}, PlanStatus::kOk, 5},
        PlanCase{"long_first_instruction",
                 {0x48, 0xB8, 1, 2, 3, 4, 5, 6, 7, 8, 0xC3},
                 PlanStatus::kOk,
                 10},
        PlanCase{"ret_only", {0xC3, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC}, PlanStatus::kTooShort},
        PlanCase{"xor_ret", {0x31, 0xC0, 0xC3, 0xCC, 0xCC, 0xCC}, PlanStatus::kTooShort},
        PlanCase{"int3_padding", {0x90, 0xCC, 0x90, 0x90, 0x90, 0x90}, PlanStatus::kTooShort},
        PlanCase{"short_tail_jump", {0x89, 0xC8, 0xEB, 0x10, 0xCC, 0xCC}, PlanStatus::kTooShort},
        PlanCase{"hlt_ends_early", {0x31, 0xC0, 0xF4, 0x90, 0x90, 0x90}, PlanStatus::kTooShort},
        PlanCase{"ud1_ends_early", {0x0F, 0xB9, 0xC0, 0x90, 0x90, 0x90}, PlanStatus::kTooShort},
        PlanCase{"sysret_ends_early", {0x48, 0x0F, 0x07, 0x90, 0x90, 0x90}, PlanStatus::kTooShort},
        PlanCase{"imm_with_66_and_rexw_is_whole",
                 {0x66, 0x48, 0x05, 1, 2, 3, 4, 0xC3},
                 PlanStatus::kOk,
                 7},
        PlanCase{
            "ret_ends_at_five", {0x50, 0x58, 0x50, 0x58, 0xC3, 0xCC}, PlanStatus::kOk, 5, true},
        PlanCase{"thunk_jump", {0xE9, 0x10, 0, 0, 0, 0xCC}, PlanStatus::kOk, 5, true},
        PlanCase{"import_thunk", {0xFF, 0x25, 0x10, 0, 0, 0, 0xCC}, PlanStatus::kOk, 6, true},
        PlanCase{"sanitizer_type_data",
                 {0xEB, 0x06, 'v', '2', 1, 2, 3, 4, 0x55, 0xC3},
                 PlanStatus::kOk,
                 8,
                 true},
        PlanCase{"short_jump_not_type_data",
                 {0xEB, 0x06, 0, 0, 0, 0, 0, 0, 0x55, 0xC3},
                 PlanStatus::kTooShort},
        PlanCase{"forward_branch",
                 {0x85, 0xC9, 0x74, 0x06, 0xFF, 0x05, 0, 0, 0, 0, 0xC3},
                 PlanStatus::kOk,
                 10},
        PlanCase{"loop_to_entry",
                 {0xFF, 0xC9, 0x75, 0xFC, 0xB8, 1, 0, 0, 0, 0xC3},
                 PlanStatus::kBranchIntoPatch},
        PlanCase{"branch_into_moved_bytes",
                 {0x85, 0xC9, 0x74, 0x00, 0x90, 0x90, 0xC3},
                 PlanStatus::kBranchIntoPatch},
        PlanCase{
            "loop_instruction", {0x90, 0xE2, 0xFE, 0x90, 0x90, 0x90}, PlanStatus::kUnrelocatable},
        PlanCase{"sub_rsp_then_vex_load",
                 {0x48, 0x83, 0xEC, 0x18, 0xC5, 0xFE, 0x6F, 0x19, 0xC3},
                 PlanStatus::kOk,
                 8},
        PlanCase{"evex_rip_load",
                 {0x62, 0xF1, 0x7C, 0x48, 0x10, 0x05, 0, 0, 0, 0, 0xC3},
                 PlanStatus::kOk,
                 10},
        PlanCase{
            "undefined_vex_opcode", {0x90, 0xC5, 0xF8, 0x00, 0xC0, 0x90}, PlanStatus::kUndecodable},
        PlanCase{
            "invalid_byte_group", {0x90, 0xFE, 0xD0, 0x90, 0x90, 0x90}, PlanStatus::kUndecodable},
        PlanCase{"end_of_readable_memory", {0x55, 0x48, 0x89}, PlanStatus::kUndecodable}),
    mirrel::test::caseName);

// Declared ahead of its definition because the Body table below builds branch displacements with
// it.
Bytes le32(std::int64_t value);

// A function body and whether some branch in it may land inside the patched bytes.
struct BodyCase {
    std::string name;
    Bytes bytes;
    // Says that the bytes are known to be the function's full extent. The search then goes on past
    // a ret that no earlier branch jumps over; without it, such a ret ends the search. kColdBlock
    // appears with both values and gives opposite answers.
    bool wholeFunction;
    // The expected answer. True also covers bytes that merely could be such a branch once decoding
    // has failed, since a needless refusal costs less than a jump into overwritten code.
    bool branchesIn;
};

class Body : public testing::TestWithParam<BodyCase> {};

// The patch covers bytes [0, 8) of each function; its first instruction is 2 bytes long.
TEST_P(Body, BranchesIntoThePatchAfterItsFirstInstruction) {
    // Offsets 2 to 7 count as inside. A branch to 0 reaches the start of the patch and a branch to
    // 8 reaches untouched code, so neither is a conflict.
    const BodyCase& c = GetParam();
    // Passing 2 and not 0 as the lower bound is what lets loop_to_the_entry_is_fine pass: its jne
    // ends at 12 and goes back 12 bytes, to the entry.
    EXPECT_EQ(intercept::branchesInto(c.bytes.data(), c.bytes.size(), c.wholeFunction, 2, 8),
              c.branchesIn);
}

// xor ecx,ecx; 1: mov eax,[rip]; lea edx,[rax+rdi]; lock cmpxchg [rip],edx; jne 1b; ret
const Bytes kCasLoop = {0x31, 0xC9, 0x8B, 0x05, 0, 0, 0, 0, 0x8D, 0x14, 0x38,
                        0xF0, 0x0F, 0xB1, 0x15, 0, 0, 0, 0, 0x75, 0xED, 0xC3};
// xor ecx,ecx; mov eax,[rip]; ret; then code only a branch from elsewhere reaches, which
// jumps back to the mov.
const Bytes kColdBlock = {0x31, 0xC9, 0x8B, 0x05, 0, 0, 0, 0, 0xC3, 0xFF, 0xC1, 0xEB, 0xF5};
// The same, but a jne before the ret leads to the block.
const Bytes kReachedColdBlock = {0x31, 0xC9, 0x8B, 0x05, 0,    0,    0,    0,   0x75,
                                 0x01, 0xC3, 0xFF, 0xC1, 0xEB, 0xF3, 0xCC, 0xCC};

// Branch targets are counted from the end of the branch. In kCasLoop the jne ends at 21 and goes
// back 19 bytes to 2, inside the patch; the call ends at 13 and goes back 10 to 3. In
// loop_after_the_patch_is_fine the jne ends at 12 and goes back 4 to 8, just outside. The last two
// rows hold operand bytes that look like branches: 74 F8 would end at 14 and reach 6, and EB F2
// would end at 16 and reach 2. They must not count, because the instructions around them decode
// properly.
INSTANTIATE_TEST_SUITE_P(
    Functions, Body,
    testing::Values(
        BodyCase{"compare_and_swap_retry", kCasLoop, false, true},
        BodyCase{"compare_and_swap_retry_whole", kCasLoop, true, true},
        BodyCase{"loop_to_the_entry_is_fine",
                 {0x31, 0xC9, 0x8B, 0x05, 0, 0, 0, 0, 0xFF, 0xCF, 0x75, 0xF4, 0xC3},
                 false,
                 false},
        BodyCase{"loop_after_the_patch_is_fine",
                 {0x31, 0xC9, 0x8B, 0x05, 0, 0, 0, 0, 0xFF, 0xCF, 0x75, 0xFC, 0xC3},
                 false,
                 false},
        BodyCase{"block_after_ret_within_the_symbol", kColdBlock, true, true},
        BodyCase{"block_after_ret_without_a_record_ends_the_search", kColdBlock, false, false},
        BodyCase{"block_after_ret_reached_by_a_forward_branch", kReachedColdBlock, false, true},
        BodyCase{"call_into_the_patch",
                 cat({{0x31, 0xC9, 0x8B, 0x05, 0, 0, 0, 0, 0xE8}, le32(-10), {0xC3}}), false, true},
        BodyCase{"jcc_rel32_into_the_patch",
                 cat({{0x31, 0xC9, 0x8B, 0x05, 0, 0, 0, 0, 0x0F, 0x84}, le32(-11), {0xC3}}), false,
                 true},
        BodyCase{"undecodable_then_a_possible_branch_in",
                 {0x31, 0xC9, 0x8B, 0x05, 0, 0, 0, 0, 0xFE, 0xD0, 0x90, 0xEB, 0xF6, 0xC3},
                 false,
                 true},
        BodyCase{"undecodable_then_nothing_that_could_land_there",
                 {0x31, 0xC9, 0x8B, 0x05, 0, 0, 0, 0, 0xFE, 0xD0, 0x90, 0x90, 0xC3},
                 false,
                 false},
        // vmovdqu xmm0,[rcx+0x74]; clc; ret: "74 F8" would be a je into the patch.
        BodyCase{"vex_operand_bytes_are_no_branch",
                 {0x31, 0xC9, 0x8B, 0x05, 0, 0, 0, 0, 0xC5, 0xFA, 0x6F, 0x41, 0x74, 0xF8, 0xC3},
                 false,
                 false},
        // vmovups zmm0,[rip+d], whose displacement "EB F2" would be a jmp into the patch.
        BodyCase{"evex_displacement_bytes_are_no_branch",
                 {0x31, 0xC9, 0x8B, 0x05, 0, 0, 0, 0, 0x62, 0xF1, 0x7C, 0x48, 0x10, 0x05, 0xEB,
                  0xF2, 0, 0, 0xC3},
                 true,
                 false}),
    mirrel::test::caseName);

// Relocation at made-up addresses: the source's bytes are never run, only rewritten.
constexpr std::uint64_t kSource = 0x140001000;

// Encodes a signed 32-bit field, so -10 becomes F6 FF FF FF. Nothing checks the range: a value
// that does not fit loses its upper half, so expected outputs for far trampolines use 8-byte
// addresses instead.
Bytes le32(std::int64_t value) {
    // Parentheses ask for four zero bytes; braces would make a single byte with the value 4.
    Bytes out(4);
    const auto v = static_cast<std::int32_t>(value);
    // Copies the host's byte order, which matches the encoding because x86 is little-endian.
    std::memcpy(out.data(), &v, 4);
    return out;
}

// Encodes the full address that an indirect jump or call reads when its target is out of reach of
// a 32-bit displacement.
Bytes le64(std::uint64_t value) {
    Bytes out(8);
    std::memcpy(out.data(), &value, 8);
    return out;
}

// A prologue, the place its trampoline is meant to run, and the exact bytes expected there. The
// expectation is a function of the trampoline address because displacements change with it.
struct RelocateCase {
    std::string name;
    // Must give a kOk plan, even in rows where relocation is expected to fail.
    Bytes source;
    std::int64_t outOffset;  // trampoline address minus kSource
    // Expected output for trampoline address O, empty when relocation must fail.
    std::function<Bytes(std::uint64_t O)> expected;
};

class Relocate : public testing::TestWithParam<RelocateCase> {};

// Plans the source, relocates it into a local buffer and compares the whole result, so a wrong
// length fails as surely as a wrong byte.
TEST_P(Relocate, RepointsAndJumpsBack) {
    const RelocateCase& c = GetParam();
    const auto plan = intercept::planPrologue(c.source.data(), c.source.size());
    // Stops the test here because relocate works from the plan. It also ensures that an empty
    // result comes from relocation and not from a refused prologue.
    ASSERT_EQ(plan.status, PlanStatus::kOk);
    // A negative offset wraps when converted to unsigned, and the addition wraps back: -0x1000
    // gives 0x140000000.
    const std::uint64_t out = kSource + static_cast<std::uint64_t>(c.outOffset);
    // Has the largest size a trampoline may take, which is also passed to relocate as the space
    // available.
    Bytes buffer(intercept::kMaxTrampolineSize, 0);
    // The buffer and the address out are separate on purpose: bytes go into the buffer, while
    // displacements are computed as if the code sat at out. This makes the results independent of
    // where the buffer was allocated.
    const std::size_t written =
        intercept::relocate(plan, c.source.data(), kSource, buffer.data(), out, buffer.size());
    // Cuts off the unused tail. A failed relocation writes 0 bytes, so the buffer becomes empty
    // and equals the Bytes{} those rows expect.
    buffer.resize(written);
    EXPECT_EQ(buffer, c.expected(out));
}

// 64 KiB away, well within the 2 GiB that a signed 32-bit displacement can span, so short forms
// are expected.
const std::int64_t kNear = 0x10000;
// 3 GiB, beyond that span. The shift is done in 64 bits because the result does not fit in an int.
const std::int64_t kFarAway = std::int64_t{3} << 30;

// A relative field in the output is the target's address minus the address just after the field's
// whole instruction. Targets are worked out from kSource, where the code originally sat, and
// instruction ends from O, where the copy will run. Near rows expect relative jumps; far rows
// expect absolute ones, or an empty result when a data operand cannot be reached, since an operand
// has no such longer form.
INSTANTIATE_TEST_SUITE_P(
    Trampolines, Relocate,
    testing::Values(
        RelocateCase{"plain_copy_then_jump_back",
                     {0x55, 0x48, 0x89, 0xE5, 0x48, 0x83, 0xEC, 0x20, 0xCC},
                     kNear,
                     [](std::uint64_t O) {
                         // The jump back starts after the 8 copied bytes and ends at O + 13. With
                         // O 0x10000 above the source, its displacement is 8 - 13 - 0x10000 =
                         // -0x10005.
                         return cat({{0x55, 0x48, 0x89, 0xE5, 0x48, 0x83, 0xEC, 0x20, 0xE9},
                                     le32(std::int64_t(kSource + 8) - std::int64_t(O + 13))});
                     }},
        RelocateCase{"plain_copy_far_uses_absolute_jump",
                     {0x55, 0x48, 0x89, 0xE5, 0x48, 0x83, 0xEC, 0x20, 0xCC},
                     kFarAway,
                     [](std::uint64_t) {
                         // FF 25 with a zero displacement jumps through the 8 bytes right behind
                         // it, so the address is part of the trampoline. The total is 8 + 6 + 8 =
                         // 22 bytes.
                         return cat({{0x55, 0x48, 0x89, 0xE5, 0x48, 0x83, 0xEC, 0x20},
                                     {0xFF, 0x25, 0, 0, 0, 0},
                                     le64(kSource + 8)});
                     }},
        RelocateCase{"rip_lea_repointed_below", cat({{0x48, 0x8D, 0x05}, le32(0x100), {0xC3}}),
                     -0x1000,
                     [](std::uint64_t O) {
                         // The lea must still yield the same address, so moving it down by 0x1000
                         // raises its displacement from 0x100 to 0x1100. The jump back ends at O +
                         // 12 and needs 7 - 12 + 0x1000 = 0xFFB.
                         return cat({{0x48, 0x8D, 0x05},
                                     le32(std::int64_t(kSource + 7 + 0x100) - std::int64_t(O + 7)),
                                     {0xE9},
                                     le32(std::int64_t(kSource + 7) - std::int64_t(O + 12))});
                     }},
        RelocateCase{"rip_operand_out_of_reach", cat({{0x48, 0x8D, 0x05}, le32(0x100), {0xC3}}),
                     kFarAway, [](std::uint64_t) { return Bytes{}; }},
        RelocateCase{"rip_store_with_immediate_after_displacement",
                     cat({{0xC7, 0x05}, le32(-0x40), le32(7), {0xC3}}), kNear,
                     [](std::uint64_t O) {
                         // The base is the end of the whole instruction, 10 bytes in, and not the
                         // end of the displacement, because an immediate follows. The displacement
                         // goes from -0x40 to -0x10040, and the immediate 7 is copied as it is.
                         return cat({{0xC7, 0x05},
                                     le32(std::int64_t(kSource + 10 - 0x40) - std::int64_t(O + 10)),
                                     le32(7),
                                     {0xE9},
                                     le32(std::int64_t(kSource + 10) - std::int64_t(O + 15))});
                     }},
        RelocateCase{"conditional_near_becomes_rel32",
                     {0x85, 0xC9, 0x74, 0x06, 0x50, 0xC3},
                     kNear,
                     [](std::uint64_t O) {
                         // The je ends at 4 in the source and targets 10. Its 8-bit displacement
                         // cannot span the distance, so it grows from 2 bytes to 6 and pushes the
                         // following 0x50 from offset 4 to offset 8. The new displacement is 10 -
                         // 8 - 0x10000 = -0xFFFE.
                         return cat({{0x85, 0xC9, 0x0F, 0x84},
                                     le32(std::int64_t(kSource + 10) - std::int64_t(O + 8)),
                                     {0x50, 0xE9},
                                     le32(std::int64_t(kSource + 5) - std::int64_t(O + 14))});
                     }},
        RelocateCase{"conditional_far_skips_absolute_jump",
                     {0x85, 0xC9, 0x74, 0x06, 0x50, 0xC3},
                     kFarAway,
                     [](std::uint64_t) {
                         // There is no conditional jump through an address, so the condition is
                         // inverted: je becomes a jne that skips 0x0E = 14 bytes, the 6-byte
                         // indirect jump and its 8-byte address.
                         return cat({{0x85, 0xC9, 0x75, 0x0E, 0xFF, 0x25, 0, 0, 0, 0},
                                     le64(kSource + 10),
                                     {0x50, 0xFF, 0x25, 0, 0, 0, 0},
                                     le64(kSource + 5)});
                     }},
        RelocateCase{"call_far_through_address", cat({{0xE8}, le32(0x200), {0xC3}}), kFarAway,
                     [](std::uint64_t) {
                         // The call reads its target 2 bytes past its own end, beyond the short
                         // jump. That jump is where the callee returns to, and it skips the 8
                         // address bytes so that they are not executed as code.
                         return cat({{0xFF, 0x15, 2, 0, 0, 0, 0xEB, 8},
                                     le64(kSource + 5 + 0x200),
                                     {0xFF, 0x25, 0, 0, 0, 0},
                                     le64(kSource + 5)});
                     }},
        RelocateCase{
            "thunk_jump_needs_no_way_back", cat({{0xE9}, le32(-0x300), {0xCC}}), kNear,
            [](std::uint64_t O) {
                // The displaced jump already leaves the function, so nothing follows it. Its
                // displacement becomes -0x300 - 0x10000 = -0x10300.
                return cat({{0xE9}, le32(std::int64_t(kSource + 5 - 0x300) - std::int64_t(O + 5))});
            }},
        RelocateCase{"vex_rip_operand_before_an_immediate",
                     cat({{0xC5, 0xF9, 0x70, 0x05}, le32(0x100), {0x1B, 0xC3}}), -0x1000,
                     [](std::uint64_t O) {
                         // The instruction is 9 bytes long with its displacement at 4 and an
                         // immediate last, so its base is O + 9. The displacement grows to 0x1100
                         // while 0x1B stays in place.
                         return cat({{0xC5, 0xF9, 0x70, 0x05},
                                     le32(std::int64_t(kSource + 9 + 0x100) - std::int64_t(O + 9)),
                                     {0x1B, 0xE9},
                                     le32(std::int64_t(kSource + 9) - std::int64_t(O + 14))});
                     }},
        RelocateCase{
            "evex_rip_operand_after_a_vex_one",
            cat({{0xC5, 0xF8, 0x77, 0x62, 0xF1, 0x7C, 0x48, 0x10, 0x05}, le32(-0x200), {0xC3}}),
            kNear,
            [](std::uint64_t O) {
                // The 3-byte vzeroupper does not make enough room, so the 10-byte load is
                // displaced too, 13 bytes in all. The displacement to change sits at 3 + 6 = 9
                // from the start of the trampoline, not at the 6 reported for the load alone.
                return cat({{0xC5, 0xF8, 0x77, 0x62, 0xF1, 0x7C, 0x48, 0x10, 0x05},
                            le32(std::int64_t(kSource + 13 - 0x200) - std::int64_t(O + 13)),
                            {0xE9},
                            le32(std::int64_t(kSource + 13) - std::int64_t(O + 18))});
            }},
        RelocateCase{"evex_rip_operand_out_of_reach",
                     cat({{0x62, 0xF1, 0x7C, 0x48, 0x10, 0x05}, le32(0x100), {0xC3}}), kFarAway,
                     [](std::uint64_t) { return Bytes{}; }},
        RelocateCase{
            "sanitizer_data_skipped",
            {0xEB, 0x06, 'v', '2', 1, 2, 3, 4, 0x55, 0xC3},
            kNear,
            [](std::uint64_t O) {
                // Neither the short jump nor the type data is copied. One jump to the code behind
                // them does the same work, with displacement 8 - 5 - 0x10000 = -0xFFFD.
                return cat({{0xE9}, le32(std::int64_t(kSource + 8) - std::int64_t(O + 5))});
            }}),
    mirrel::test::caseName);

}  // namespace

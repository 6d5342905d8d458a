// The vector forms whose vvvv is judged by rule, because the forms of one opcode differ,
// rather than by the tables of opcodes without a vvvv operand; the tables' generator leaves
// these forms out.
#pragma once

#include <cstdint>
#include <optional>

namespace intercept {

// Whether the form has no operand in vvvv, when a rule decides it; nothing when the tables
// do. `length` is VEX.L or EVEX's L'L.
constexpr std::optional<bool> vvvvUnusedByRule(bool evex, std::uint8_t map, std::uint8_t pp,
                                               std::uint8_t opcode, bool registerForm,
                                               std::uint8_t length) {
    // movss, movsd and movsh merge a second register in only between registers.
    if (registerForm && (map == 1 || map == 5) && pp >= 2 && (opcode == 0x10 || opcode == 0x11)) {
        return false;
    }
    // kand, kandn, kor, kxnor and kxor with L = 0: the Xeon Phi's two-operand forms.
    if (!evex && map == 1 && pp == 0 && length == 0 &&
        (opcode == 0x41 || opcode == 0x42 || (opcode >= 0x45 && opcode <= 0x47))) {
        return true;
    }
    return std::nullopt;
}

}  // namespace intercept

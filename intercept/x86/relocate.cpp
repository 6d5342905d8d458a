// The moved instructions re-pointed for their new place, and the jumps that lead there and back.
#include "intercept/x86/relocate.h"

#include <cstring>

#include "intercept/x86/code_bytes.h"

namespace intercept {

bool fitsRel32(std::uintptr_t nextInstruction, std::uintptr_t target) {
    std::int32_t unused;
    return rel32(nextInstruction, target, unused);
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

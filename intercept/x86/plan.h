// Planning a patch: which whole instructions the jump at a function's start overwrites, and
// whether the function may branch back into them. One plan serves the library at set-up and
// the tool that judges a game's image, so both read as much and search as far.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "intercept/x86/decode.h"

namespace intercept {

inline constexpr std::size_t kPatchSize = 5;  // E9 rel32
inline constexpr std::size_t kMaxPrologueInstructions = kPatchSize;

enum class PlanStatus : std::uint8_t {
    kOk,
    kUndecodable,      // an instruction the decoder does not know
    kTooShort,         // the function ends before the patch would fit
    kBranchIntoPatch,  // a branch in the moved bytes lands inside them
    kUnrelocatable,    // an instruction that cannot run from another place
};

// The whole instructions that a patch at `code` overwrites.
struct PrologueCopy {
    PlanStatus status = PlanStatus::kUndecodable;
    std::size_t covered = 0;  // bytes overwritten: kPatchSize or more
    std::size_t count = 0;
    Instruction instructions[kMaxPrologueInstructions + 1]{};
    bool endsFunction = false;  // the last moved instruction never falls through
};

PrologueCopy planPrologue(const std::uint8_t* code, std::size_t available);

// Whether the function starting at `code` may branch into its bytes [from, to). With
// `wholeFunction`, the `size` bytes are the function exactly; otherwise they are only what
// can be read, and its end is taken as the first instruction that does not fall through
// once no earlier branch leads past it. Bytes that do not decode are searched for anything
// that could be such a branch, so an unsure answer is yes.
bool branchesInto(const std::uint8_t* code, std::size_t size, bool wholeFunction, std::size_t from,
                  std::size_t to);

// As much as a plan reads at the target: more than any prologue it moves.
inline constexpr std::size_t kLookAhead = 32;
// How far a plan searches the body for branches back when no record says where the function
// ends.
inline constexpr std::size_t kSearchedWithoutRecord = 4096;

// The code at a patch's target as its owner can read it: live memory, or an image on disk.
class PatchSite {
  public:
    // The bytes from the target on, at most `wanted` of them; fewer where what can be read
    // ends. A read may end the life of what an earlier one returned.
    virtual std::span<const std::uint8_t> read(std::size_t wanted) = 0;
    // Bytes from the target to the end of its function, when a record knows them.
    virtual std::optional<std::size_t> functionExtent() = 0;

  protected:
    ~PatchSite() = default;
};

enum class PatchVerdict : std::uint8_t {
    kAccepted,
    kUnreadable,      // nothing can be read at the target
    kPrologue,        // the first instructions cannot be moved: see the prologue's status
    kBranchIntoJump,  // a branch of the body may land inside the bytes the jump overwrites
};

struct PatchPlan {
    PatchVerdict verdict = PatchVerdict::kUnreadable;
    PrologueCopy prologue;  // what the jump overwrites, as far as it could be planned
};

// The function's extent and body are asked for only once its prologue can be moved.
PatchPlan planPatch(PatchSite& site);

}  // namespace intercept

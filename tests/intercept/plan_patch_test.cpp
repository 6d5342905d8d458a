// The one plan of a patch, which set-up and mirrel-check both make: what it reads at the
// target, how far it searches, and when it asks where the function ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "intercept/x86/plan.h"
#include "tests/support/case_names.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using intercept::PatchVerdict;
using mirrel::test::PrintTo;

// Code held in a buffer, with what the plan asked of it.
class BufferSite final : public intercept::PatchSite {
  public:
    BufferSite(const Bytes& code, std::optional<std::size_t> extent)
        : code_(code), extent_(extent) {}

    std::span<const std::uint8_t> read(std::size_t wanted) override {
        reads.push_back(wanted);
        return {code_.data(), std::min(wanted, code_.size())};
    }
    std::optional<std::size_t> functionExtent() override {
        ++extentAsked;
        return extent_;
    }

    std::vector<std::size_t> reads;
    int extentAsked = 0;

  private:
    const Bytes& code_;
    std::optional<std::size_t> extent_;
};

// push rbp; mov rbp, rsp; sub rsp, 0x20: the jump overwrites bytes 0..8, and a branch to
// byte 4 lands in its middle.
const Bytes kPrologue = {0x55, 0x48, 0x89, 0xE5, 0x48, 0x83, 0xEC, 0x20};

// The prologue, nops to `size`, a ret at `ret` and a jmp rel32 back to byte 4 at `branch`
// (either left out when npos).
Bytes function(std::size_t size, std::size_t ret, std::size_t branch) {
    Bytes code(size, 0x90);
    std::copy(kPrologue.begin(), kPrologue.end(), code.begin());
    if (ret != std::string::npos) code[ret] = 0xC3;
    if (branch != std::string::npos) {
        const auto rel = static_cast<std::uint32_t>(4 - static_cast<std::int64_t>(branch + 5));
        code[branch] = 0xE9;
        for (int b = 0; b < 4; ++b) code[branch + 1 + b] = static_cast<std::uint8_t>(rel >> 8 * b);
    }
    return code;
}

constexpr std::size_t kNone = std::string::npos;

struct PlanCase {
    std::string name;
    Bytes code;
    std::optional<std::size_t> extent;
    PatchVerdict verdict;
    std::vector<std::size_t> reads;
    int extentAsked;
};

class PlanPatch : public testing::TestWithParam<PlanCase> {};

TEST_P(PlanPatch, ReadsSearchesAndJudgesAsSetUpDoes) {
    const PlanCase& c = GetParam();
    BufferSite site(c.code, c.extent);
    const intercept::PatchPlan plan = intercept::planPatch(site);
    EXPECT_EQ(plan.verdict, c.verdict);
    EXPECT_EQ(site.reads, c.reads);
    EXPECT_EQ(site.extentAsked, c.extentAsked);
    if (c.verdict == PatchVerdict::kAccepted || c.verdict == PatchVerdict::kBranchIntoJump) {
        EXPECT_EQ(plan.prologue.covered, kPrologue.size());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlanPatch,
    testing::Values(
        PlanCase{"nothing_readable", {}, std::nullopt, PatchVerdict::kUnreadable, {32}, 0},
        // 06 is no instruction in 64-bit mode: the body is never looked at.
        PlanCase{"prologue_refused", Bytes(64, 0x06), 64, PatchVerdict::kPrologue, {32}, 0},
        PlanCase{"no_record_branch_back_at_the_end_of_the_search",
                 function(8192, kNone, 4096 - 5),
                 std::nullopt,
                 PatchVerdict::kBranchIntoJump,
                 {32, 4096},
                 1},
        PlanCase{"no_record_branch_back_past_the_search",
                 function(8192, kNone, 4096),
                 std::nullopt,
                 PatchVerdict::kAccepted,
                 {32, 4096},
                 1},
        // Without a record the function is taken to end at its ret; with one, past it.
        PlanCase{"no_record_ends_at_the_ret",
                 function(40, 20, 30),
                 std::nullopt,
                 PatchVerdict::kAccepted,
                 {32, 4096},
                 1},
        PlanCase{"record_searches_past_the_ret",
                 function(40, 20, 30),
                 40,
                 PatchVerdict::kBranchIntoJump,
                 {32, 40},
                 1},
        // A record longer than what can be read is not the whole function.
        PlanCase{"record_past_what_is_readable",
                 function(40, 20, 30),
                 100,
                 PatchVerdict::kAccepted,
                 {32, 100},
                 1}),
    mirrel::test::caseName);

}  // namespace

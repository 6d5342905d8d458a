// Replacing real functions of this program. A case that succeeds has targets of its own
// unless it removes its replacements again; failing cases may share theirs, since a correct
// library leaves them untouched.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "intercept/detours.h"
#include "tests/intercept/asm_targets.h"
#include "tests/intercept/calling.h"
#include "tests/intercept/page_probe.h"
#include "tests/support/case_names.h"

#if defined(__clang__) || !defined(__GNUC__)
// Clang does not implement noclone, so only GCC is given it. Without it GCC could call a
// specialised copy of a victim, and that call would miss the patched entry just as an inlined one
// would.
#define VICTIM extern "C" __attribute__((noinline, used))
#else
#define VICTIM extern "C" __attribute__((noinline, noclone, used))
#endif

namespace {

using intercept_test::address;
using intercept_test::bytesAt;
using intercept_test::call;
using intercept_test::Function;
using mirrel::test::PrintTo;

// Run counts, one index per victim. They show whether the original body was executed, which a
// return value alone would not prove.
int victimRuns[14];
int detourRuns;
int secondDetourRuns;

// The result carries the argument, so a test also sees that it arrived: 5 gives -1005. For the
// small arguments used here it cannot be mistaken for a victim's result.
int recordingDetour(int x) {
    ++detourRuns;
    return -1000 - x;
}

// Another base than recordingDetour, so that with two detours in play the result tells which one
// ran: 1 gives -2001 here and -1001 there.
int secondDetour(int x) {
    ++secondDetourRuns;
    return -2000 - x;
}

}  // namespace

// Compiled by the compiler at hand, so their prologues are whatever it makes of them.
VICTIM int interceptGoodVictim(int x) {
    // Each victim adds a constant of its own to x * 3, so for the same argument the result
    // identifies the body. This one turns 2 into 7.
    victimRuns[0] += 1;
    return x * 3 + 1;
}
VICTIM int interceptCompiledVictim(int x) {
    victimRuns[1] += 1;
    return x * 3 + 2;
}
VICTIM int interceptProtectedVictim(int x) {
    victimRuns[2] += 1;
    return x * 3 + 3;
}
VICTIM int interceptChainVictim(int x) {
    victimRuns[3] += 1;
    return x * 3 + 4;
}
VICTIM int interceptPairVictimA(int x) {
    victimRuns[4] += 1;
    return x * 3 + 5;
}
VICTIM int interceptPairVictimB(int x) {
    victimRuns[5] += 1;
    return x * 3 + 6;
}
VICTIM int interceptAbortVictim(int x) {
    victimRuns[6] += 1;
    return x * 3 + 7;
}
VICTIM int interceptDetachVictim(int x) {
    victimRuns[7] += 1;
    return x * 3 + 8;
}
VICTIM int interceptDetachPairA(int x) {
    victimRuns[8] += 1;
    return x * 3 + 9;
}
VICTIM int interceptDetachPairB(int x) {
    victimRuns[9] += 1;
    return x * 3 + 10;
}
VICTIM int interceptSharedBlockA(int x) {
    victimRuns[12] += 1;
    return x * 3 + 13;
}
VICTIM int interceptSharedBlockB(int x) {
    victimRuns[13] += 1;
    return x * 3 + 14;
}

namespace {

// Follows a five-byte relative jump: the displacement behind the opcode counts from the end of the
// instruction. At 0x1000 a displacement of 0xFFB leads to 0x1000 + 5 + 0xFFB = 0x2000. The opcode
// is not looked at here, so callers compare it with 0xE9 themselves.
const std::uint8_t* jumpDestination(const void* code) {
    const auto* bytes = static_cast<const std::uint8_t*>(code);
    std::int32_t rel;
    std::memcpy(&rel, bytes + 1, 4);
    return bytes + 5 + rel;
}

// Where the 14-byte absolute jump at `code` leads, or null if there is none.
const void* absoluteJumpDestination(const std::uint8_t* code) {
    // FF 25 with a zero displacement is jmp [rip+0]: it loads its destination from the eight bytes
    // right behind these six, which makes 14 in all.
    static constexpr std::uint8_t kPrefix[] = {0xFF, 0x25, 0, 0, 0, 0};
    if (std::memcmp(code, kPrefix, sizeof kPrefix) != 0) return nullptr;
    std::uint64_t destination;
    std::memcpy(&destination, code + sizeof kPrefix, 8);
    return reinterpret_cast<const void*>(destination);
}

// Base of the transaction cases. Replacements committed by a test are not undone here, so a test
// that leaves one in force needs a target nobody else expects to be intact.
class Intercept : public testing::Test {
  protected:
    // A failed ASSERT leaves the test with its transaction still open, and the next Begin would
    // then be refused. With none open the abort merely returns an error, which is ignored.
    void TearDown() override { DetourTransactionAbort(); }

    // One transaction replacing `target` with `detour`; returns the trampoline.
    static void* replace(void* target, void* detour) {
        // In and out: it names the target at the attach and holds the trampoline after the commit.
        // The library is given its address, so it has to live until the commit has returned.
        void* pointer = target;
        EXPECT_EQ(DetourTransactionBegin(), kDetourNoError);
        EXPECT_EQ(DetourAttach(&pointer, detour), kDetourNoError);
        EXPECT_EQ(DetourTransactionCommit(), kDetourNoError);
        return pointer;
    }
};

// One assembly target with what it returns and which counters it moves. The result is the same for
// every listed argument; only the number of runs may differ.
struct AsmCase {
    std::string name;
    Function function;
    int originalResult;
    std::vector<std::pair<int, int>> calls;  // argument, runs of `slot` it adds
    int slot;
    int extraSlot = -1;  // a second slot the original also counts (a callee)
    int needs = 0;       // bits of intercept_asm_vector_support() the target's code needs
};

class PatchedAsm : public Intercept, public testing::WithParamInterface<AsmCase> {};

TEST_P(PatchedAsm, DetourRunsInsteadAndTrampolineRunsOriginal) {
    const AsmCase& c = GetParam();
    // All the needed bits must be present. Targets that need none have 0 here and run on every
    // machine.
    if ((intercept_asm_vector_support() & c.needs) != c.needs) {
        GTEST_SKIP() << "the processor or system lacks the target's vector instructions";
    }
    void* target = address(c.function);
    void* trampoline = replace(target, address(recordingDetour));
    ASSERT_NE(trampoline, target);
    ASSERT_NE(trampoline, nullptr);

    const auto* patched = static_cast<const std::uint8_t*>(target);
    EXPECT_EQ(patched[0], 0xE9);
    // Target and detour belong to the same program and are close enough for the jump to go there
    // directly; the far detour further down needs a relay.
    EXPECT_EQ(jumpDestination(target), address(recordingDetour));

    const int runsBefore = interceptAsmRuns[c.slot];
    const int detoursBefore = detourRuns;
    EXPECT_EQ(call(target, 5), -1005);
    EXPECT_EQ(detourRuns, detoursBefore + 1);
    // Unchanged: the detour does not forward, so the original must not have run.
    EXPECT_EQ(interceptAsmRuns[c.slot], runsBefore);

    // The trampoline is called once per listed argument. "conditional_branch" goes through with 1
    // and with 0, so both ways out of the moved branch are tried; the vector targets run twice and
    // must return the same again.
    for (const auto& [argument, added] : c.calls) {
        const int before = interceptAsmRuns[c.slot];
        const int extraBefore = c.extraSlot >= 0 ? interceptAsmRuns[c.extraSlot] : 0;
        EXPECT_EQ(call(trampoline, argument), c.originalResult) << "argument " << argument;
        EXPECT_EQ(interceptAsmRuns[c.slot], before + added) << "argument " << argument;
        if (c.extraSlot >= 0) {
            // The moved call instruction must still reach its callee, exactly once per call.
            EXPECT_EQ(interceptAsmRuns[c.extraSlot], extraBefore + 1);
        }
    }
    // Still only the one run from above: no trampoline call strayed into the detour.
    EXPECT_EQ(detourRuns, detoursBefore + 1);
}

// After the slot come two optional values, the callee's slot and the vector support needed. Rows
// that need only the latter write -1 to leave the former switched off.
INSTANTIATE_TEST_SUITE_P(
    KnownPrologues, PatchedAsm,
    testing::Values(
        AsmCase{"push_rbp_mov_rbp_rsp", intercept_asm_frame, 11, {{0, 1}}, kFrameRun},
        AsmCase{"rip_relative_lea", intercept_asm_rip_lea, 22, {{0, 1}}, kRipLeaRun},
        AsmCase{"endbr64_push", intercept_asm_endbr, 33, {{0, 1}}, kEndbrRun},
        AsmCase{"conditional_branch", intercept_asm_branch, 44, {{1, 1}, {0, 0}}, kBranchRun},
        AsmCase{"call_first", intercept_asm_call, 55, {{0, 1}}, kCallRun, kHelperRun},
        AsmCase{"jump_thunk", intercept_asm_thunk, 66, {{0, 1}}, kThunkBodyRun},
        AsmCase{"sanitizer_type_data", intercept_asm_signature, 77, {{0, 1}}, kSignatureRun},
        AsmCase{
            "vex_rip_operands", intercept_asm_vex_rip, 111, {{0, 1}, {0, 1}}, kVexRipRun, -1, 1},
        AsmCase{
            "sub_rsp_then_vex_load", intercept_asm_vex_frame, 133, {{0, 1}}, kVexFrameRun, -1, 1},
        AsmCase{"evex_rip_operands",
                intercept_asm_evex_rip,
                122,
                {{0, 1}, {0, 1}},
                kEvexRipRun,
                -1,
                2}),
    mirrel::test::caseName);

TEST_F(Intercept, CompiledFunctionIsReplacedAndReachableThroughTrampoline) {
    void* trampoline = replace(address(interceptCompiledVictim), address(recordingDetour));
    const int runs = victimRuns[1];
    EXPECT_EQ(call(address(interceptCompiledVictim), 4), -1004);
    EXPECT_EQ(victimRuns[1], runs);
    // 4 * 3 + 2 = 14, computed by the original body, as the count below confirms.
    EXPECT_EQ(call(trampoline, 4), 14);
    EXPECT_EQ(victimRuns[1], runs + 1);
}

TEST_F(Intercept, OneTransactionReplacesEveryQueuedTarget) {
    // Two separate variables, since the commit stores a different trampoline in each.
    void* first = address(interceptPairVictimA);
    void* second = address(interceptPairVictimB);
    ASSERT_EQ(DetourTransactionBegin(), kDetourNoError);
    ASSERT_EQ(DetourAttach(&first, address(recordingDetour)), kDetourNoError);
    ASSERT_EQ(DetourAttach(&second, address(secondDetour)), kDetourNoError);
    // Nothing is written before the commit.
    EXPECT_EQ(call(address(interceptPairVictimA), 1), 8);
    ASSERT_EQ(DetourTransactionCommit(), kDetourNoError);

    // Different detours on the two targets, so mixing up the queued entries would show in the
    // results.
    EXPECT_EQ(call(address(interceptPairVictimA), 1), -1001);
    EXPECT_EQ(call(address(interceptPairVictimB), 1), -2001);
    // The trampolines must not be swapped either: 1 * 3 + 5 = 8 and 1 * 3 + 6 = 9.
    EXPECT_EQ(call(first, 1), 8);
    EXPECT_EQ(call(second, 1), 9);
}

TEST_F(Intercept, ReplacingAReplacedFunctionChainsThroughTheFirstDetour) {
    void* target = address(interceptChainVictim);
    void* toOriginal = replace(target, address(recordingDetour));
    // Here the entry already holds the first jump, so that jump is what this attach moves into its
    // trampoline. Calling the result therefore enters the first detour, not the original.
    void* toFirstDetour = replace(target, address(secondDetour));

    EXPECT_EQ(call(target, 2), -2002);
    EXPECT_EQ(call(toFirstDetour, 2), -1002);
    const int runs = victimRuns[3];
    // The first trampoline is not affected by the second replacement: 2 * 3 + 4 = 10.
    EXPECT_EQ(call(toOriginal, 2), 10);
    EXPECT_EQ(victimRuns[3], runs + 1);
}

TEST_F(Intercept, ProtectionsAreRestoredAndNothingIsLeftWritableAndExecutable) {
    void* target = address(interceptProtectedVictim);
    // Taken before the transaction and compared afterwards, including the platform's own spelling,
    // so that a difference beyond read, write and execute is noticed too.
    const intercept_test::PageAccess before = intercept_test::pageAccess(target);
    ASSERT_TRUE(before.mapped && before.execute);

    void* trampoline = replace(target, address(recordingDetour));

    const intercept_test::PageAccess after = intercept_test::pageAccess(target);
    EXPECT_EQ(after, before) << before.raw << " became " << after.raw;
    EXPECT_FALSE(after.write && after.execute) << after.raw;

    // The trampoline's page had to be writable while it was filled; by the end of the commit it
    // must be executable and closed to writing.
    const intercept_test::PageAccess code = intercept_test::pageAccess(trampoline);
    EXPECT_TRUE(code.mapped && code.read && code.execute) << code.raw;
    EXPECT_FALSE(code.write) << code.raw;
    EXPECT_EQ(call(trampoline, 0), 3);
}

TEST_F(Intercept, FarDetourIsReachedThroughARelayNearTheTarget) {
    // Static because its address is built into the stub, and the replacement stays in force after
    // this test returns.
    static int farRuns = 0;
    // mov rax, &farRuns; inc dword [rax]; mov eax, 999; ret
    std::vector<std::uint8_t> stub = {0x48, 0xB8};
    // The full 64-bit address goes into the instruction, as the stub will lie too far from this
    // variable for a rip-relative operand.
    const auto counter = reinterpret_cast<std::uint64_t>(&farRuns);
    stub.insert(stub.end(), reinterpret_cast<const std::uint8_t*>(&counter),
                reinterpret_cast<const std::uint8_t*>(&counter) + 8);
    // The bytes after B8 are the immediate in little-endian order: E7 03 00 00 is 0x3E7, or 999.
    stub.insert(stub.end(), {0xFF, 0x00, 0xB8, 0xE7, 0x03, 0x00, 0x00, 0xC3});

    void* target = address(intercept_asm_far_victim);
    void* farDetour = intercept_test::placeCodeFarFrom(target, stub.data(), stub.size());
    if (farDetour == nullptr) GTEST_SKIP() << "no free address space 4 GiB away";

    void* trampoline = replace(target, farDetour);

    const auto* patched = static_cast<const std::uint8_t*>(target);
    ASSERT_EQ(patched[0], 0xE9) << "only the 5-byte jump is written at the target";
    // A five-byte jump reaches about 2 GiB either way, and the detour is at least 4 GiB off. So
    // the jump has to end at a relay nearby, which holds the 14-byte absolute jump.
    const std::uint8_t* relay = jumpDestination(target);
    EXPECT_EQ(absoluteJumpDestination(relay), farDetour);
    const intercept_test::PageAccess relayAccess = intercept_test::pageAccess(relay);
    EXPECT_TRUE(relayAccess.execute && !relayAccess.write) << relayAccess.raw;

    EXPECT_EQ(call(target, 0), 999);
    EXPECT_EQ(farRuns, 1);
    EXPECT_EQ(call(trampoline, 0), 88);
    // No further run of the stub: the 88 came from the original.
    EXPECT_EQ(farRuns, 1);
}

// One attach that must be refused, queued together with a good one. The flags each spoil one
// argument; with none of them set, the target's own code is the reason for the refusal.
struct RefusedCase {
    std::string name;
    Function target;  // null: a null address
    DetourResult expected;
    // Queues the bad attach before the good one, to show that a later success does not wipe out
    // the recorded failure.
    bool badFirst = false;
    bool nullPointer = false;
    bool nullDetour = false;
    // At -1 the usual detour is used; 0 is the target itself and 1 lies within the five bytes the
    // jump would overwrite.
    int detourAt = -1;  // the detour is this many bytes into the target
};

class RefusedAttach : public Intercept, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedAttach, CommitAbandonsTheWholeTransaction) {
    const RefusedCase& c = GetParam();
    void* good = address(interceptGoodVictim);
    void* bad = c.target == nullptr ? nullptr : address(c.target);
    // Both entries are copied before the transaction begins, so the comparisons at the end show
    // that not a byte was changed.
    const auto goodBytes = bytesAt(good);
    std::array<std::uint8_t, 24> badBytes{};
    if (bad != nullptr) badBytes = bytesAt(bad);

    void* goodPointer = good;
    void* badPointer = bad;
    // Two kinds of null are told apart: no pointer variable at all, and a variable that holds a
    // null address.
    void** badArgument = c.nullPointer ? nullptr : &badPointer;
    void* badDetour = c.nullDetour ? nullptr : address(secondDetour);
    if (c.detourAt >= 0) badDetour = static_cast<std::uint8_t*>(bad) + c.detourAt;

    ASSERT_EQ(DetourTransactionBegin(), kDetourNoError);
    if (c.badFirst) {
        EXPECT_EQ(DetourAttach(badArgument, badDetour), c.expected);
    }
    // Even after a refused attach the transaction stays open and accepts more; the refusal takes
    // effect at the commit.
    EXPECT_EQ(DetourAttach(&goodPointer, address(recordingDetour)), kDetourNoError);
    if (!c.badFirst) {
        EXPECT_EQ(DetourAttach(badArgument, badDetour), c.expected);
    }
    // The commit repeats the error of the refused attach and applies nothing, not even the good
    // replacement.
    EXPECT_EQ(DetourTransactionCommit(), c.expected) << intercept::errorText(c.expected);

    EXPECT_EQ(bytesAt(good), goodBytes);
    EXPECT_EQ(goodPointer, good);
    EXPECT_EQ(badPointer, bad);
    if (bad != nullptr) {
        EXPECT_EQ(bytesAt(bad), badBytes);
    }
    const int runs = victimRuns[0];
    EXPECT_EQ(call(good, 2), 7);
    EXPECT_EQ(victimRuns[0], runs + 1);

    // The failure does not outlive its transaction.
    EXPECT_EQ(DetourTransactionBegin(), kDetourNoError);
    EXPECT_EQ(DetourTransactionCommit(), kDetourNoError);
}

INSTANTIATE_TEST_SUITE_P(
    BadAttaches, RefusedAttach,
    testing::Values(
        RefusedCase{"only_ret", intercept_asm_ret_only, kDetourInvalidBlock},
        RefusedCase{"only_ret_queued_first", intercept_asm_ret_only, kDetourInvalidBlock, true},
        RefusedCase{"ends_before_five_bytes", intercept_asm_xor_ret, kDetourInvalidBlock},
        RefusedCase{"loops_back_to_entry", intercept_asm_loop, kDetourInvalidBlock},
        RefusedCase{"retries_into_the_patch", intercept_asm_cas_add, kDetourInvalidBlock},
        RefusedCase{"branches_back_from_after_its_return", intercept_asm_back_after_ret,
                    kDetourInvalidBlock},
        RefusedCase{"detour_is_the_target", intercept_asm_frame, kDetourInvalidHandle, false, false,
                    false, 0},
        RefusedCase{"detour_inside_the_patch", intercept_asm_frame, kDetourInvalidHandle, false,
                    false, false, 1},
        // The detour is judged before the body is searched for branches back.
        RefusedCase{"detour_inside_the_patch_of_a_body_that_branches_back",
                    intercept_asm_back_after_ret, kDetourInvalidHandle, false, false, false, 1},
        RefusedCase{"null_target", nullptr, kDetourInvalidHandle},
        RefusedCase{"null_target_queued_first", nullptr, kDetourInvalidHandle, true},
        RefusedCase{"null_pointer", intercept_asm_frame, kDetourInvalidHandle, false, true},
        RefusedCase{"null_detour", intercept_asm_frame, kDetourInvalidHandle, false, false, true}),
    mirrel::test::caseName);

TEST_F(Intercept, UnreadableTargetIsRefused) {
    void* target = intercept_test::inaccessiblePage();
    ASSERT_NE(target, nullptr);
    void* pointer = target;
    ASSERT_EQ(DetourTransactionBegin(), kDetourNoError);
    // Reading the target would fault, so the attach has to learn that the page is unreadable
    // before it decodes anything.
    EXPECT_EQ(DetourAttach(&pointer, address(recordingDetour)), kDetourInvalidHandle);
    EXPECT_EQ(DetourTransactionCommit(), kDetourInvalidHandle);
    EXPECT_EQ(pointer, target);
}

// The failure shows only at commit, after the first target's page was already opened for
// writing: that page must be closed again and nothing written.
TEST_F(Intercept, TargetThatCannotBeMadeWritableAbandonsTheCommit) {
    // push rbp; mov rbp,rsp; sub rsp,32; ret. The first three instructions take 1 + 3 + 4 = 8
    // bytes, enough for the five-byte jump, so the attach accepts them and the trouble is left for
    // the commit. The code is only compared, not called.
    static const unsigned char kPrologue[] = {0x55, 0x48, 0x89, 0xE5, 0x48, 0x83, 0xEC, 0x20, 0xC3};
    void* readOnly = intercept_test::placeCodeReadOnly(kPrologue, sizeof kPrologue);
    ASSERT_NE(readOnly, nullptr);
    void* good = address(interceptGoodVictim);
    const auto goodBytes = bytesAt(good);
    const intercept_test::PageAccess goodAccess = intercept_test::pageAccess(good);

    void* goodPointer = good;
    void* readOnlyPointer = readOnly;
    ASSERT_EQ(DetourTransactionBegin(), kDetourNoError);
    ASSERT_EQ(DetourAttach(&goodPointer, address(recordingDetour)), kDetourNoError);
    ASSERT_EQ(DetourAttach(&readOnlyPointer, address(secondDetour)), kDetourNoError);
    EXPECT_EQ(DetourTransactionCommit(), kDetourAccessDenied);

    EXPECT_EQ(bytesAt(good), goodBytes);
    // Equal bytes would not be enough: the page that was opened for the first target must have its
    // old protection back.
    EXPECT_EQ(intercept_test::pageAccess(good), goodAccess);
    EXPECT_EQ(std::memcmp(readOnly, kPrologue, sizeof kPrologue), 0);
    EXPECT_EQ(goodPointer, good);
    EXPECT_EQ(readOnlyPointer, readOnly);
    EXPECT_EQ(call(good, 1), 4);
}

TEST_F(Intercept, SameTargetTwiceInOneTransactionIsRefused) {
    void* target = address(interceptGoodVictim);
    const auto bytes = bytesAt(target);
    // Two variables for one address, so the second attach can only be recognised by the target,
    // not by the pointer passed.
    void* first = target;
    void* second = target;
    ASSERT_EQ(DetourTransactionBegin(), kDetourNoError);
    EXPECT_EQ(DetourAttach(&first, address(recordingDetour)), kDetourNoError);
    // Noticed at the second attach already. The commit then fails as a whole, and the first attach
    // is lost with it.
    EXPECT_EQ(DetourAttach(&second, address(secondDetour)), kDetourInvalidBlock);
    EXPECT_EQ(DetourTransactionCommit(), kDetourInvalidBlock);
    EXPECT_EQ(bytesAt(target), bytes);
    EXPECT_EQ(first, target);
}

TEST_F(Intercept, CallsOutsideATransactionAreRefused) {
    void* pointer = address(interceptAbortVictim);
    EXPECT_EQ(DetourAttach(&pointer, address(recordingDetour)), kDetourInvalidOperation);
    EXPECT_EQ(DetourTransactionCommit(), kDetourInvalidOperation);
    EXPECT_EQ(DetourTransactionAbort(), kDetourInvalidOperation);

    ASSERT_EQ(DetourTransactionBegin(), kDetourNoError);
    // A nested begin is refused without harming the open transaction, as the successful abort
    // after it shows.
    EXPECT_EQ(DetourTransactionBegin(), kDetourInvalidOperation);
    EXPECT_EQ(DetourTransactionAbort(), kDetourNoError);
    // The abort has closed the transaction, so there is nothing left to commit.
    EXPECT_EQ(DetourTransactionCommit(), kDetourInvalidOperation);
    EXPECT_EQ(pointer, address(interceptAbortVictim));
}

TEST_F(Intercept, AbortDropsQueuedReplacements) {
    void* target = address(interceptAbortVictim);
    const auto bytes = bytesAt(target);
    void* pointer = target;
    ASSERT_EQ(DetourTransactionBegin(), kDetourNoError);
    ASSERT_EQ(DetourAttach(&pointer, address(recordingDetour)), kDetourNoError);
    EXPECT_EQ(DetourTransactionAbort(), kDetourNoError);

    // A later transaction commits only what it queued itself.
    ASSERT_EQ(DetourTransactionBegin(), kDetourNoError);
    // Succeeds with nothing queued. Had the aborted attach survived, this commit would have
    // written its jump and changed `pointer`.
    EXPECT_EQ(DetourTransactionCommit(), kDetourNoError);
    EXPECT_EQ(bytesAt(target), bytes);
    EXPECT_EQ(pointer, target);
    EXPECT_EQ(call(target, 1), 10);
}

TEST_F(Intercept, ATransactionBelongsToTheThreadThatBeganIt) {
    void* target = address(interceptAbortVictim);
    const auto bytes = bytesAt(target);
    void* pointer = target;
    ASSERT_EQ(DetourTransactionBegin(), kDetourNoError);
    // Filled in by the other thread and checked only after the join, which makes its writes
    // visible here.
    DetourResult begin = 0, attach = 0, detach = 0, commit = 0, abort = 0;
    std::thread other([&] {
        begin = DetourTransactionBegin();
        attach = DetourAttach(&pointer, address(recordingDetour));
        // With the transaction owned by another thread, the refusal must come before the way back
        // is examined: `pointer` holds no trampoline, which would otherwise give
        // kDetourInvalidHandle.
        detach = DetourDetach(&pointer, address(recordingDetour));
        commit = DetourTransactionCommit();
        abort = DetourTransactionAbort();
    });
    other.join();
    for (DetourResult result : {begin, attach, detach, commit, abort}) {
        EXPECT_EQ(result, kDetourInvalidOperation) << intercept::errorText(result);
    }
    // The refusals leave the transaction to its own thread, with nothing queued or failed.
    EXPECT_EQ(DetourTransactionCommit(), kDetourNoError);
    EXPECT_EQ(pointer, target);
    EXPECT_EQ(bytesAt(target), bytes);
}

TEST_F(Intercept, DetachPutsTheOriginalBackAndTheTargetCanBeReplacedAgain) {
    void* target = address(interceptDetachVictim);
    const auto bytes = bytesAt(target);
    const intercept_test::PageAccess access = intercept_test::pageAccess(target);
    // The second round attaches to the entry the first one restored, so leftovers of the first
    // replacement would show up there.
    for (void* detour : {address(recordingDetour), address(secondDetour)}) {
        void* pointer = replace(target, detour);
        ASSERT_NE(pointer, target);
        EXPECT_NE(call(target, 1), 11);

        ASSERT_EQ(DetourTransactionBegin(), kDetourNoError);
        // A copy to compare with, because the commit of the detach rewrites `pointer`.
        void* const wayBack = pointer;
        ASSERT_EQ(DetourDetach(&pointer, detour), kDetourNoError);
        EXPECT_EQ(pointer, wayBack) << "changed only on commit";
        // The original would return 1 * 3 + 8 = 11; until the commit the detour still answers.
        EXPECT_NE(call(target, 1), 11);
        const DetourResult result = DetourTransactionCommit();
        ASSERT_EQ(result, kDetourNoError) << intercept::errorText(result);

        EXPECT_EQ(bytesAt(target), bytes);
        // The variable ends as it began, holding the target, and can be passed to an attach again.
        EXPECT_EQ(pointer, target);
        EXPECT_EQ(intercept_test::pageAccess(target), access);
        const int runs = victimRuns[7];
        EXPECT_EQ(call(target, 1), 11);
        EXPECT_EQ(victimRuns[7], runs + 1);
    }
}

// Removing a replacement that another one was laid over would throw that one away too.
TEST_F(Intercept, DetachIsAllOrNothing) {
    void* a = address(interceptDetachPairA);
    void* b = address(interceptDetachPairB);
    const auto aBytes = bytesAt(a);
    const auto bBytes = bytesAt(b);
    // `a` gets one replacement and `b` two. Of the ways back from `b`, bBack leads to the original
    // and bOuterBack to the first detour.
    void* aBack = replace(a, address(recordingDetour));
    void* bBack = replace(b, address(recordingDetour));
    void* bOuterBack = replace(b, address(secondDetour));
    const auto aPatched = bytesAt(a);
    const auto bPatched = bytesAt(b);

    // Copies go into the transaction, so the originals remain to check that a failed commit
    // changes neither.
    void* aPointer = aBack;
    void* bPointer = bBack;
    ASSERT_EQ(DetourTransactionBegin(), kDetourNoError);
    ASSERT_EQ(DetourDetach(&aPointer, address(recordingDetour)), kDetourNoError);
    ASSERT_EQ(DetourDetach(&bPointer, address(recordingDetour)), kDetourNoError);
    // Both detaches were accepted when queued; the commit finds the entry of `b` covered by the
    // second jump. `a` alone could have been restored, but it must stay replaced as well.
    EXPECT_EQ(DetourTransactionCommit(), kDetourInvalidBlock);
    EXPECT_EQ(bytesAt(a), aPatched);
    EXPECT_EQ(bytesAt(b), bPatched);
    EXPECT_EQ(aPointer, aBack);
    EXPECT_EQ(bPointer, bBack);
    EXPECT_EQ(call(a, 1), -1001);
    EXPECT_EQ(call(aBack, 1), 12);

    // Outermost first, they all come off.
    ASSERT_EQ(DetourTransactionBegin(), kDetourNoError);
    // In a transaction of its own: once this is committed, the entry of `b` holds the first jump
    // again and the inner replacement can be removed.
    EXPECT_EQ(DetourDetach(&bOuterBack, address(secondDetour)), kDetourNoError);
    EXPECT_EQ(DetourTransactionCommit(), kDetourNoError);
    ASSERT_EQ(DetourTransactionBegin(), kDetourNoError);
    EXPECT_EQ(DetourDetach(&aPointer, address(recordingDetour)), kDetourNoError);
    EXPECT_EQ(DetourDetach(&bPointer, address(recordingDetour)), kDetourNoError);
    EXPECT_EQ(DetourTransactionCommit(), kDetourNoError);
    EXPECT_EQ(bytesAt(a), aBytes);
    EXPECT_EQ(bytesAt(b), bBytes);
    EXPECT_EQ(call(a, 1), 12);
    EXPECT_EQ(call(b, 1), 13);
}

// Trampolines made in one commit share a code block, which must stay as long as any of them
// is in force.
TEST_F(Intercept, RemovingOneOfTwoReplacementsSharingABlockKeepsTheOther) {
    void* a = address(interceptSharedBlockA);
    void* b = address(interceptSharedBlockB);
    const auto aBytes = bytesAt(a);
    const auto bBytes = bytesAt(b);
    // Both attaches belong to one transaction on purpose; separate commits would not have to place
    // the trampolines together.
    void* aBack = a;
    void* bBack = b;
    ASSERT_EQ(DetourTransactionBegin(), kDetourNoError);
    ASSERT_EQ(DetourAttach(&aBack, address(recordingDetour)), kDetourNoError);
    ASSERT_EQ(DetourAttach(&bBack, address(secondDetour)), kDetourNoError);
    ASSERT_EQ(DetourTransactionCommit(), kDetourNoError);
    constexpr std::uintptr_t kPage = 4096;
    // Equal page numbers mean the same 4 KiB page. Without that the rest would prove nothing,
    // hence the ASSERT.
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(aBack) / kPage,
              reinterpret_cast<std::uintptr_t>(bBack) / kPage)
        << "the two trampolines do not share a block";

    ASSERT_EQ(DetourTransactionBegin(), kDetourNoError);
    ASSERT_EQ(DetourDetach(&aBack, address(recordingDetour)), kDetourNoError);
    ASSERT_EQ(DetourTransactionCommit(), kDetourNoError);
    // Only A's own bytes: B, still replaced, may begin within the bytes read (16 bytes on
    // from A in the Windows build).
    const auto aNow = bytesAt(a);
    const std::ptrdiff_t toB = static_cast<std::uint8_t*>(b) - static_cast<std::uint8_t*>(a);
    // With B 16 bytes after A, min(16, 24) = 16 bytes are compared. If B lies before A the
    // distance is negative and all 24 count.
    const std::size_t aLength =
        toB > 0 ? std::min(static_cast<std::size_t>(toB), aBytes.size()) : aBytes.size();
    EXPECT_TRUE(std::equal(aBytes.begin(), aBytes.begin() + aLength, aNow.begin()))
        << "the first " << aLength << " bytes of A are not its own again";
    EXPECT_EQ(call(a, 1), 16);
    EXPECT_EQ(call(b, 1), -2001);
    const int runs = victimRuns[13];
    // Runs code from the shared block after A's removal, which would fail if the block had been
    // released along with A: 1 * 3 + 14 = 17.
    EXPECT_EQ(call(bBack, 1), 17);
    EXPECT_EQ(victimRuns[13], runs + 1);

    ASSERT_EQ(DetourTransactionBegin(), kDetourNoError);
    ASSERT_EQ(DetourDetach(&bBack, address(secondDetour)), kDetourNoError);
    ASSERT_EQ(DetourTransactionCommit(), kDetourNoError);
    EXPECT_EQ(bytesAt(b), bBytes);
    EXPECT_EQ(call(b, 1), 17);
}

// Two jump thunks touching: the first one's five bytes end where the second one's begin.
TEST_F(Intercept, TargetsBackToBackAreBothReplaced) {
    void* first = address(intercept_asm_adjacent_first);
    void* second = address(intercept_asm_adjacent_second);
    // The layout is the point of the test: with a gap between them, a write one byte too long
    // would go unnoticed.
    ASSERT_EQ(static_cast<std::uint8_t*>(first) + 5, second);
    // One copy covers both, since the bytes read reach well past the ten of the two thunks.
    const auto bytes = bytesAt(first);
    void* firstBack = first;
    void* secondBack = second;
    ASSERT_EQ(DetourTransactionBegin(), kDetourNoError);
    EXPECT_EQ(DetourAttach(&firstBack, address(recordingDetour)), kDetourNoError);
    EXPECT_EQ(DetourAttach(&secondBack, address(secondDetour)), kDetourNoError);
    const DetourResult result = DetourTransactionCommit();
    ASSERT_EQ(result, kDetourNoError) << intercept::errorText(result);

    EXPECT_EQ(call(first, 1), -1001);
    EXPECT_EQ(call(second, 1), -2001);
    // Each way back must follow its own thunk, the first to 101 and the second to 102.
    EXPECT_EQ(call(firstBack, 1), 101);
    EXPECT_EQ(call(secondBack, 1), 102);

    ASSERT_EQ(DetourTransactionBegin(), kDetourNoError);
    EXPECT_EQ(DetourDetach(&firstBack, address(recordingDetour)), kDetourNoError);
    EXPECT_EQ(DetourDetach(&secondBack, address(secondDetour)), kDetourNoError);
    ASSERT_EQ(DetourTransactionCommit(), kDetourNoError);
    EXPECT_EQ(bytesAt(first), bytes);
    EXPECT_EQ(call(first, 1), 101);
    EXPECT_EQ(call(second, 1), 102);
}

TEST_F(Intercept, DetachOfAWayBackThisLibraryDidNotHandOutIsRefused) {
    void* target = address(interceptPairVictimA);
    // The address of a function rather than a trampoline, so there is no replacement it could
    // stand for.
    void* notAWayBack = target;
    ASSERT_EQ(DetourTransactionBegin(), kDetourNoError);
    EXPECT_EQ(DetourDetach(&notAWayBack, address(recordingDetour)), kDetourInvalidHandle);
    EXPECT_EQ(DetourDetach(nullptr, address(recordingDetour)), kDetourInvalidHandle);
    // A refused detach spoils the transaction just as a refused attach does.
    EXPECT_EQ(DetourTransactionCommit(), kDetourInvalidHandle);
    EXPECT_EQ(notAWayBack, target);
}

// At namespace scope because a detour is a plain function and has no other way to find its
// trampoline.
void* casWayBack;
int casForwardingDetour(int x) {
    return call(casWayBack, x);
}

// A retry loop into the patched bytes runs fine until two threads contend: the library
// must either refuse it or keep it working.
TEST_F(Intercept, RetryLoopUnderTwoThreadsIsRefusedOrWorks) {
    void* target = address(intercept_asm_cas_add);
    const auto bytes = bytesAt(target);
    casWayBack = target;
    ASSERT_EQ(DetourTransactionBegin(), kDetourNoError);
    const DetourResult attach = DetourAttach(&casWayBack, address(casForwardingDetour));
    // Called whatever the attach returned: it ends the transaction, and after a refusal it must
    // report the same error.
    const DetourResult commit = DetourTransactionCommit();
    if (attach != kDetourNoError) {
        EXPECT_EQ(attach, kDetourInvalidBlock) << intercept::errorText(attach);
        EXPECT_EQ(commit, attach);
        EXPECT_EQ(bytesAt(target), bytes);
    } else {
        ASSERT_EQ(commit, kDetourNoError) << intercept::errorText(commit);
    }

    // Enough calls from both threads at once to make them collide and take the retry path.
    constexpr int kCalls = 20000;
    const int before = interceptCasCounter;
    auto add = [&] {
        // Goes through the target's entry, replaced or not, so the same loop serves both outcomes.
        for (int i = 0; i < kCalls; ++i) call(target, 1);
    };
    std::thread first(add), second(add);
    first.join();
    second.join();
    // Every call adds one, so 40000 in total; a lost or repeated addition changes the sum.
    EXPECT_EQ(interceptCasCounter, before + 2 * kCalls);
}

#if !defined(_WIN32)
using Mprotect = int (*)(void*, std::size_t, int);
void* mprotectWayBack;
int mprotectDepth;
bool mprotectRecursed;
// Forwards to the real function while counting its own nesting. If the way back still named the
// patched entry, the call below would land here again; the depth check ends that recursion and
// records it, returning 0 without changing a protection.
int mprotectDetour(void* address, std::size_t size, int protection) {
    if (mprotectDepth > 0) {
        mprotectRecursed = true;  // the way back led into the detour again
        return 0;
    }
    ++mprotectDepth;
    const int result = reinterpret_cast<Mprotect>(mprotectWayBack)(address, size, protection);
    --mprotectDepth;
    return result;
}

// The library itself calls mprotect after writing the jump, to close the page again: a
// detour entered there must already find its way back.
TEST_F(Intercept, TheWayBackIsSetBeforeTheJumpIsWritten) {
    // Looked up at run time to get the definition the dynamic linker finds, not a jump stub in
    // this program.
    void* target = dlsym(RTLD_DEFAULT, "mprotect");
    ASSERT_NE(target, nullptr);
    const auto bytes = bytesAt(target);
    // Until the library stores the trampoline, this is the entry about to be patched. A detour
    // entered too early would therefore call itself, and mprotectRecursed would tell.
    mprotectWayBack = target;
    mprotectRecursed = false;
    ASSERT_EQ(DetourTransactionBegin(), kDetourNoError);
    const DetourResult attach =
        DetourAttach(&mprotectWayBack, reinterpret_cast<void*>(mprotectDetour));
    ASSERT_EQ(attach, kDetourNoError) << intercept::errorText(attach);
    ASSERT_EQ(DetourTransactionCommit(), kDetourNoError);
    EXPECT_FALSE(mprotectRecursed);

    ASSERT_EQ(DetourTransactionBegin(), kDetourNoError);
    ASSERT_EQ(DetourDetach(&mprotectWayBack, reinterpret_cast<void*>(mprotectDetour)),
              kDetourNoError);
    ASSERT_EQ(DetourTransactionCommit(), kDetourNoError);
    // Removal has the same hazard the other way round: the way back may return to the target only
    // when the jump there is gone.
    EXPECT_FALSE(mprotectRecursed);
    EXPECT_EQ(bytesAt(target), bytes);
}
#endif

// lea rax,[rip - 0x7FFFFFF0]; ret: returns an address almost 2 GiB below itself, so its
// trampoline must lie below it too.
TEST_F(Intercept, TrampolineGoesWhereItsOperandsReachOrTheCommitSaysNoMemory) {
    // The displacement 10 00 00 80 reads as 0x80000010, which is -0x7FFFFFF0 as a signed 32-bit
    // number.
    static const unsigned char kFarOperand[] = {0x48, 0x8D, 0x05, 0x10, 0x00, 0x00, 0x80, 0xC3};
    void* target = intercept_test::placeCodeFarFrom(address(interceptGoodVictim), kFarOperand,
                                                    sizeof kFarOperand);
    if (target == nullptr) GTEST_SKIP() << "no free address space 4 GiB away";
    const auto at = reinterpret_cast<std::uintptr_t>(target);
    const int operand = 0x7FFFFFF0;
    // The displacement counts from the end of the seven-byte lea.
    const std::uintptr_t expected = at + 7 - operand;
    // Everything within reach of both the target and its operand.
    const std::uintptr_t low = (at - 0x80000000u) & ~std::uintptr_t{0xFFFF};
    // The operand plus 2 GiB is the target plus 23 bytes, so rounding down gives the start of the
    // 64 KiB block the target is in. The range thus ends before the target's own page.
    const std::uintptr_t high = (expected + 0x80000000u) & ~std::uintptr_t{0xFFFF};
    if (!intercept_test::reserveRange(low, high)) GTEST_SKIP() << "address space taken";

    void* pointer = target;
    ASSERT_EQ(DetourTransactionBegin(), kDetourNoError);
    ASSERT_EQ(DetourAttach(&pointer, address(recordingDetour)), kDetourNoError);
    const DetourResult refused = DetourTransactionCommit();
    // The attach found nothing wrong with the code; that no trampoline can be placed comes out
    // only at the commit.
    EXPECT_EQ(refused, kDetourNotEnoughMemory) << intercept::errorText(refused);
    EXPECT_EQ(std::memcmp(target, kFarOperand, sizeof kFarOperand), 0);
    intercept_test::releaseRange(low, high);

    using Address = std::uintptr_t (*)();
    // The same `pointer` serves again, as the failed commit left the target in it.
    ASSERT_EQ(DetourTransactionBegin(), kDetourNoError);
    ASSERT_EQ(DetourAttach(&pointer, address(recordingDetour)), kDetourNoError);
    const DetourResult placed = DetourTransactionCommit();
    ASSERT_EQ(placed, kDetourNoError) << intercept::errorText(placed);
    // Volatile, so the compiler has to load the pointer and make a real call through it.
    Address volatile original = reinterpret_cast<Address>(pointer);
    // The lea now runs at another address, so the original result shows that its displacement was
    // adjusted.
    EXPECT_EQ(original(), expected);
}

// The jump goes in by one store when its five bytes share an aligned 8- or 16-byte block,
// and through a two-byte self-jump otherwise; each way must leave a working patch and a
// clean removal.
class EntryAlignment : public Intercept, public testing::WithParamInterface<int> {};

TEST_P(EntryAlignment, ReplacesAndRemovesAtAnyOffset) {
    // push rbp; mov rbp,rsp; mov eax,42; pop rbp; ret
    static const unsigned char kStub[] = {0x55, 0x48, 0x89, 0xE5, 0xB8, 42, 0, 0, 0, 0x5D, 0xC3};
    unsigned char page[64];
    // Filled with int3, so running past the stub traps. The filling also exposes writes outside
    // the five bytes, because the whole array is compared after the removal.
    std::memset(page, 0xCC, sizeof page);
    std::memcpy(page + GetParam(), kStub, sizeof kStub);
    auto* block = static_cast<std::uint8_t*>(
        intercept_test::placeCodeFarFrom(address(interceptGoodVictim), page, sizeof page));
    if (block == nullptr) GTEST_SKIP() << "no free address space 4 GiB away";
    // The block begins on a page boundary, so the parameter alone decides the alignment of the
    // entry.
    void* target = block + GetParam();

    void* pointer = replace(target, address(recordingDetour));
    EXPECT_EQ(call(target, 3), -1003);
    EXPECT_EQ(call(pointer, 3), 42);
    ASSERT_EQ(DetourTransactionBegin(), kDetourNoError);
    ASSERT_EQ(DetourDetach(&pointer, address(recordingDetour)), kDetourNoError);
    ASSERT_EQ(DetourTransactionCommit(), kDetourNoError);
    EXPECT_EQ(std::memcmp(block, page, sizeof page), 0);
    EXPECT_EQ(call(target, 3), 42);
}

// Offsets 0 and 3 keep the five bytes within 8 aligned bytes. 5 covers bytes 5 to 9, crossing an
// 8-byte boundary but staying within 16. 12, 15 and 30 cross a 16-byte boundary; 12, for instance,
// ends at byte 16.
INSTANTIATE_TEST_SUITE_P(Offsets, EntryAlignment, testing::Values(0, 3, 5, 12, 15, 30));

TEST(ErrorText, EachResultHasASentenceOfItsOwn) {
    // The last entry is a bare number instead of a named result, to have the text for unknown
    // values checked as well.
    const DetourResult results[] = {
        kDetourNoError,          kDetourInvalidOperation, kDetourInvalidHandle,
        kDetourInvalidBlock,     kDetourNotEnoughMemory,  kDetourAccessDenied,
        kDetourThreadNotStopped, kDetourStopSignalTaken,  12345};
    std::vector<std::string> texts;
    for (DetourResult result : results) {
        const std::string text = intercept::errorText(result);
        EXPECT_GT(text.size(), 5u) << result;
        EXPECT_EQ(text.back(), '.') << result;
        // Compared with the texts before it only; it is added afterwards, or it would find itself.
        EXPECT_EQ(std::count(texts.begin(), texts.end(), text), 0) << text;
        texts.push_back(text);
    }
}

}  // namespace

// Replacing real functions of this program. A patch stays for the life of the process, so
// every case that succeeds has targets of its own; failing cases may share theirs, since a
// correct library leaves them untouched.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/detours.h"
#include "tests/intercept/asm_targets.h"
#include "tests/intercept/page_probe.h"

#if defined(__clang__) || !defined(__GNUC__)
#define VICTIM extern "C" __attribute__((noinline, used))
#else
#define VICTIM extern "C" __attribute__((noinline, noclone, used))
#endif

namespace {

using Function = int (*)(int);

int victimRuns[8];
int detourRuns;
int secondDetourRuns;

int recordingDetour(int x) {
    ++detourRuns;
    return -1000 - x;
}

int secondDetour(int x) {
    ++secondDetourRuns;
    return -2000 - x;
}

}  // namespace

// Compiled by the compiler at hand, so their prologues are whatever it makes of them.
VICTIM int interceptGoodVictim(int x) {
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

namespace {

// Calls through a volatile pointer, so the compiler cannot call or fold the body directly.
int call(void* function, int argument) {
    Function volatile pointer = reinterpret_cast<Function>(function);
    return pointer(argument);
}

void* address(Function f) {
    return reinterpret_cast<void*>(f);
}

std::array<std::uint8_t, 24> bytesAt(const void* code) {
    std::array<std::uint8_t, 24> bytes;
    std::memcpy(bytes.data(), code, bytes.size());
    return bytes;
}

const std::uint8_t* jumpDestination(const void* code) {
    const auto* bytes = static_cast<const std::uint8_t*>(code);
    std::int32_t rel;
    std::memcpy(&rel, bytes + 1, 4);
    return bytes + 5 + rel;
}

// Where the 14-byte absolute jump at `code` leads, or null if there is none.
const void* absoluteJumpDestination(const std::uint8_t* code) {
    static constexpr std::uint8_t kPrefix[] = {0xFF, 0x25, 0, 0, 0, 0};
    if (std::memcmp(code, kPrefix, sizeof kPrefix) != 0) return nullptr;
    std::uint64_t destination;
    std::memcpy(&destination, code + sizeof kPrefix, 8);
    return reinterpret_cast<const void*>(destination);
}

class Intercept : public testing::Test {
  protected:
    void TearDown() override { DetourTransactionAbort(); }

    // One transaction replacing `target` with `detour`; returns the trampoline.
    static void* replace(void* target, void* detour) {
        void* pointer = target;
        EXPECT_EQ(DetourTransactionBegin(), kDetourNoError);
        EXPECT_EQ(DetourAttach(&pointer, detour), kDetourNoError);
        EXPECT_EQ(DetourTransactionCommit(), kDetourNoError);
        return pointer;
    }
};

struct AsmCase {
    std::string name;
    Function function;
    int originalResult;
    std::vector<std::pair<int, int>> calls;  // argument, runs of `slot` it adds
    int slot;
    int extraSlot = -1;  // a second slot the original also counts (a callee)
};

void PrintTo(const AsmCase& c, std::ostream* os) {
    *os << c.name;
}

class PatchedAsm : public Intercept, public testing::WithParamInterface<AsmCase> {};

TEST_P(PatchedAsm, DetourRunsInsteadAndTrampolineRunsOriginal) {
    const AsmCase& c = GetParam();
    void* target = address(c.function);
    void* trampoline = replace(target, address(recordingDetour));
    ASSERT_NE(trampoline, target);
    ASSERT_NE(trampoline, nullptr);

    const auto* patched = static_cast<const std::uint8_t*>(target);
    EXPECT_EQ(patched[0], 0xE9);
    EXPECT_EQ(jumpDestination(target), address(recordingDetour));

    const int runsBefore = interceptAsmRuns[c.slot];
    const int detoursBefore = detourRuns;
    EXPECT_EQ(call(target, 5), -1005);
    EXPECT_EQ(detourRuns, detoursBefore + 1);
    EXPECT_EQ(interceptAsmRuns[c.slot], runsBefore);

    for (const auto& [argument, added] : c.calls) {
        const int before = interceptAsmRuns[c.slot];
        const int extraBefore = c.extraSlot >= 0 ? interceptAsmRuns[c.extraSlot] : 0;
        EXPECT_EQ(call(trampoline, argument), c.originalResult) << "argument " << argument;
        EXPECT_EQ(interceptAsmRuns[c.slot], before + added) << "argument " << argument;
        if (c.extraSlot >= 0) {
            EXPECT_EQ(interceptAsmRuns[c.extraSlot], extraBefore + 1);
        }
    }
    EXPECT_EQ(detourRuns, detoursBefore + 1);
}

INSTANTIATE_TEST_SUITE_P(
    KnownPrologues, PatchedAsm,
    testing::Values(
        AsmCase{"push_rbp_mov_rbp_rsp", intercept_asm_frame, 11, {{0, 1}}, kFrameRun},
        AsmCase{"rip_relative_lea", intercept_asm_rip_lea, 22, {{0, 1}}, kRipLeaRun},
        AsmCase{"endbr64_push", intercept_asm_endbr, 33, {{0, 1}}, kEndbrRun},
        AsmCase{"conditional_branch", intercept_asm_branch, 44, {{1, 1}, {0, 0}}, kBranchRun},
        AsmCase{"call_first", intercept_asm_call, 55, {{0, 1}}, kCallRun, kHelperRun},
        AsmCase{"jump_thunk", intercept_asm_thunk, 66, {{0, 1}}, kThunkBodyRun},
        AsmCase{"sanitizer_type_data", intercept_asm_signature, 77, {{0, 1}}, kSignatureRun}),
    [](const testing::TestParamInfo<AsmCase>& info) { return info.param.name; });

TEST_F(Intercept, CompiledFunctionIsReplacedAndReachableThroughTrampoline) {
    void* trampoline = replace(address(interceptCompiledVictim), address(recordingDetour));
    const int runs = victimRuns[1];
    EXPECT_EQ(call(address(interceptCompiledVictim), 4), -1004);
    EXPECT_EQ(victimRuns[1], runs);
    EXPECT_EQ(call(trampoline, 4), 14);
    EXPECT_EQ(victimRuns[1], runs + 1);
}

TEST_F(Intercept, OneTransactionReplacesEveryQueuedTarget) {
    void* first = address(interceptPairVictimA);
    void* second = address(interceptPairVictimB);
    ASSERT_EQ(DetourTransactionBegin(), kDetourNoError);
    ASSERT_EQ(DetourAttach(&first, address(recordingDetour)), kDetourNoError);
    ASSERT_EQ(DetourAttach(&second, address(secondDetour)), kDetourNoError);
    // Nothing is written before the commit.
    EXPECT_EQ(call(address(interceptPairVictimA), 1), 8);
    ASSERT_EQ(DetourTransactionCommit(), kDetourNoError);

    EXPECT_EQ(call(address(interceptPairVictimA), 1), -1001);
    EXPECT_EQ(call(address(interceptPairVictimB), 1), -2001);
    EXPECT_EQ(call(first, 1), 8);
    EXPECT_EQ(call(second, 1), 9);
}

TEST_F(Intercept, ReplacingAReplacedFunctionChainsThroughTheFirstDetour) {
    void* target = address(interceptChainVictim);
    void* toOriginal = replace(target, address(recordingDetour));
    void* toFirstDetour = replace(target, address(secondDetour));

    EXPECT_EQ(call(target, 2), -2002);
    EXPECT_EQ(call(toFirstDetour, 2), -1002);
    const int runs = victimRuns[3];
    EXPECT_EQ(call(toOriginal, 2), 10);
    EXPECT_EQ(victimRuns[3], runs + 1);
}

TEST_F(Intercept, ProtectionsAreRestoredAndNothingIsLeftWritableAndExecutable) {
    void* target = address(interceptProtectedVictim);
    const intercept_test::PageAccess before = intercept_test::pageAccess(target);
    ASSERT_TRUE(before.mapped && before.execute);

    void* trampoline = replace(target, address(recordingDetour));

    const intercept_test::PageAccess after = intercept_test::pageAccess(target);
    EXPECT_EQ(after, before) << before.raw << " became " << after.raw;
    EXPECT_FALSE(after.write && after.execute) << after.raw;

    const intercept_test::PageAccess code = intercept_test::pageAccess(trampoline);
    EXPECT_TRUE(code.mapped && code.read && code.execute) << code.raw;
    EXPECT_FALSE(code.write) << code.raw;
    EXPECT_EQ(call(trampoline, 0), 3);
}

TEST_F(Intercept, FarDetourIsReachedThroughARelayNearTheTarget) {
    static int farRuns = 0;
    // mov rax, &farRuns; inc dword [rax]; mov eax, 999; ret
    std::vector<std::uint8_t> stub = {0x48, 0xB8};
    const auto counter = reinterpret_cast<std::uint64_t>(&farRuns);
    stub.insert(stub.end(), reinterpret_cast<const std::uint8_t*>(&counter),
                reinterpret_cast<const std::uint8_t*>(&counter) + 8);
    stub.insert(stub.end(), {0xFF, 0x00, 0xB8, 0xE7, 0x03, 0x00, 0x00, 0xC3});

    void* target = address(intercept_asm_far_victim);
    void* farDetour = intercept_test::placeCodeFarFrom(target, stub.data(), stub.size());
    if (farDetour == nullptr) GTEST_SKIP() << "no free address space 4 GiB away";

    void* trampoline = replace(target, farDetour);

    const auto* patched = static_cast<const std::uint8_t*>(target);
    ASSERT_EQ(patched[0], 0xE9) << "only the 5-byte jump is written at the target";
    const std::uint8_t* relay = jumpDestination(target);
    EXPECT_EQ(absoluteJumpDestination(relay), farDetour);
    const intercept_test::PageAccess relayAccess = intercept_test::pageAccess(relay);
    EXPECT_TRUE(relayAccess.execute && !relayAccess.write) << relayAccess.raw;

    EXPECT_EQ(call(target, 0), 999);
    EXPECT_EQ(farRuns, 1);
    EXPECT_EQ(call(trampoline, 0), 88);
    EXPECT_EQ(farRuns, 1);
}

struct RefusedCase {
    std::string name;
    Function target;  // null: a null address
    DetourResult expected;
    bool badFirst = false;
    bool nullPointer = false;
    bool nullDetour = false;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusedAttach : public Intercept, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedAttach, CommitAbandonsTheWholeTransaction) {
    const RefusedCase& c = GetParam();
    void* good = address(interceptGoodVictim);
    void* bad = c.target == nullptr ? nullptr : address(c.target);
    const auto goodBytes = bytesAt(good);
    std::array<std::uint8_t, 24> badBytes{};
    if (bad != nullptr) badBytes = bytesAt(bad);

    void* goodPointer = good;
    void* badPointer = bad;
    void** badArgument = c.nullPointer ? nullptr : &badPointer;
    void* badDetour = c.nullDetour ? nullptr : address(secondDetour);

    ASSERT_EQ(DetourTransactionBegin(), kDetourNoError);
    if (c.badFirst) {
        EXPECT_EQ(DetourAttach(badArgument, badDetour), c.expected);
    }
    EXPECT_EQ(DetourAttach(&goodPointer, address(recordingDetour)), kDetourNoError);
    if (!c.badFirst) {
        EXPECT_EQ(DetourAttach(badArgument, badDetour), c.expected);
    }
    EXPECT_EQ(DetourTransactionCommit(), c.expected);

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
        RefusedCase{"null_target", nullptr, kDetourInvalidHandle},
        RefusedCase{"null_target_queued_first", nullptr, kDetourInvalidHandle, true},
        RefusedCase{"null_pointer", intercept_asm_frame, kDetourInvalidHandle, false, true},
        RefusedCase{"null_detour", intercept_asm_frame, kDetourInvalidHandle, false, false, true}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

TEST_F(Intercept, UnreadableTargetIsRefused) {
    void* target = intercept_test::inaccessiblePage();
    ASSERT_NE(target, nullptr);
    void* pointer = target;
    ASSERT_EQ(DetourTransactionBegin(), kDetourNoError);
    EXPECT_EQ(DetourAttach(&pointer, address(recordingDetour)), kDetourInvalidHandle);
    EXPECT_EQ(DetourTransactionCommit(), kDetourInvalidHandle);
    EXPECT_EQ(pointer, target);
}

// The failure shows only at commit, after the first target's page was already opened for
// writing: that page must be closed again and nothing written.
TEST_F(Intercept, TargetThatCannotBeMadeWritableAbandonsTheCommit) {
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
    EXPECT_EQ(intercept_test::pageAccess(good), goodAccess);
    EXPECT_EQ(std::memcmp(readOnly, kPrologue, sizeof kPrologue), 0);
    EXPECT_EQ(goodPointer, good);
    EXPECT_EQ(readOnlyPointer, readOnly);
    EXPECT_EQ(call(good, 1), 4);
}

TEST_F(Intercept, SameTargetTwiceInOneTransactionIsRefused) {
    void* target = address(interceptGoodVictim);
    const auto bytes = bytesAt(target);
    void* first = target;
    void* second = target;
    ASSERT_EQ(DetourTransactionBegin(), kDetourNoError);
    EXPECT_EQ(DetourAttach(&first, address(recordingDetour)), kDetourNoError);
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
    EXPECT_EQ(DetourTransactionBegin(), kDetourInvalidOperation);
    EXPECT_EQ(DetourTransactionAbort(), kDetourNoError);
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
    EXPECT_EQ(DetourTransactionCommit(), kDetourNoError);
    EXPECT_EQ(bytesAt(target), bytes);
    EXPECT_EQ(pointer, target);
    EXPECT_EQ(call(target, 1), 10);
}

}  // namespace

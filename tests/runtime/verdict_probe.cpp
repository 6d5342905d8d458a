// Test programs that must fail: CTest runs each case below with WILL_FAIL, so the suite stays
// green only while a crash in any thread, a failed assertion and a program that stops before
// GoogleTest's summary are all reported as failures.
#include <gtest/gtest.h>

#include <cstdlib>

#if defined(_WIN32)
#include <intrin.h>
#include <windows.h>
#else
#include <thread>
#endif

namespace {

void crashWithBreakpoint() {
#if defined(_WIN32)
    __debugbreak();
#else
    __builtin_trap();
#endif
}

void crashWithIllegalInstruction() {
#if defined(_WIN32)
    __ud2();
#else
    __builtin_trap();
#endif
}

void crashWithAccessViolation() {
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}

// On Windows a thread of the system's own start-up (CreateThread, as the interception tests
// and a game's threads use): under Wine its crash is the one whose status was lost, where a
// thread started by the C runtime's _beginthreadex ends the process with a status.
#if defined(_WIN32)
DWORD WINAPI runCrash(void* crash) {
    reinterpret_cast<void (*)()>(crash)();
    return 0;
}

void inSecondThread(void (*crash)()) {
    HANDLE thread = CreateThread(nullptr, 0, runCrash, reinterpret_cast<void*>(crash), 0, nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}
#else
void inSecondThread(void (*crash)()) {
    std::thread(crash).join();
}
#endif

TEST(VerdictProbe, BreakpointInSecondThread) {
    inSecondThread(crashWithBreakpoint);
}
TEST(VerdictProbe, IllegalInstructionInSecondThread) {
    inSecondThread(crashWithIllegalInstruction);
}
TEST(VerdictProbe, AccessViolationInSecondThread) {
    inSecondThread(crashWithAccessViolation);
}
TEST(VerdictProbe, FailingAssertion) {
    EXPECT_EQ(1 + 1, 3);
}
TEST(VerdictProbe, ExitsBeforeSummary) {
    std::exit(0);
}

}  // namespace

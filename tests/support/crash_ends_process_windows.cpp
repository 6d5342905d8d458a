// Under Wine an unhandled exception in a thread other than the main one hands that thread to
// the automatic debugger, which ends only the thread: the program runs on and may exit 0. On
// Windows the whole process ends with the exception's code, and so it must here, or a crashing
// test could pass. The filter is installed before main by every Windows test program.
#include <windows.h>

#include <cstdio>

namespace {

LONG WINAPI endProcessWithExceptionCode(EXCEPTION_POINTERS* info) {
    const DWORD code = info->ExceptionRecord->ExceptionCode;
    // Straight to the handle: the runtime's stream may be locked by the thread that crashed.
    char text[128];
    const int length =
        std::snprintf(text, sizeof text,
                      "Unhandled exception 0x%08lx at %p in thread %lu: the test "
                      "program ends with that code\n",
                      static_cast<unsigned long>(code), info->ExceptionRecord->ExceptionAddress,
                      static_cast<unsigned long>(GetCurrentThreadId()));
    DWORD written = 0;
    if (length > 0)
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(length), &written,
                  nullptr);
    TerminateProcess(GetCurrentProcess(), code == 0 ? 1 : code);
    return EXCEPTION_EXECUTE_HANDLER;
}

[[maybe_unused]] const bool installed = [] {
    SetUnhandledExceptionFilter(endProcessWithExceptionCode);
    return true;
}();

}  // namespace

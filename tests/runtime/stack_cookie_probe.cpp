// Stack cookies in this build's programs: an overrun of a local buffer must end the process
// with the fail-fast status at the function's return, never run on through the smashed
// frame, in the program and in a DLL; each start has cookies of its own; and the dispatcher's check
// of a protected frame passes a sound frame and ends the process on a smashed one.
//
// Run without arguments, the program runs itself once per case and judges each child's exit
// status, which only a Windows parent sees whole (Wine hands Linux its low byte).
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

extern "C" std::uintptr_t __security_cookie;
extern "C" __declspec(dllimport) std::uintptr_t probeDllCookie();
extern "C" __declspec(dllimport) int probeDllOverrun(const char* text);
extern "C" EXCEPTION_DISPOSITION __cdecl __GSHandlerCheck(EXCEPTION_RECORD*, void*, CONTEXT*,
                                                          DISPATCHER_CONTEXT*);

namespace {

constexpr DWORD kStackBufferOverrun = 0xC0000409;
constexpr std::uintptr_t kDefaultCookie = 0x00002B992DDFA232;

// How far past its 16 bytes the buffer is written: read at run time, so that the compiler
// cannot see the overrun coming.
volatile std::size_t overrunLength = 48;

// The buffer reached through a volatile pointer: the writes past its end stay in the code.
__declspec(noinline) int overrun(const char* text) {
    char buffer[16];
    char* volatile out = buffer;
    for (std::size_t i = 0; i < overrunLength; ++i) out[i] = text[i];
    return out[1];
}

const char kText[64] = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

int runOverrun(bool inDll) {
    const int value = inDll ? probeDllOverrun(kText) : overrun(kText);
    std::printf("ran on after the overrun (%d)\n", value);
    return 0;
}

// A protected frame as the dispatcher hands it to the check: its unwind information (frame
// register and offset), the handler data (cookie offset, flags, aligned base), and the
// frame, holding the cookie XORed as the prologue stores it.
struct FakeFrame {
    alignas(64) std::uintptr_t frame[32] = {};
    BYTE unwind[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    ULONG data[3] = {};
    RUNTIME_FUNCTION function{};
    DISPATCHER_CONTEXT dispatcher{};

    EXCEPTION_DISPOSITION check(std::uintptr_t establisher) {
        function.UnwindData = 16;
        dispatcher.ImageBase = reinterpret_cast<ULONG64>(unwind) - 16;
        dispatcher.FunctionEntry = &function;
        dispatcher.HandlerData = data;
        EXCEPTION_RECORD record{};
        CONTEXT context{};
        return __GSHandlerCheck(&record, reinterpret_cast<void*>(establisher), &context,
                                &dispatcher);
    }
};

// Checks three sound frames: the cookie XORed with the establisher frame; with a frame
// register 32 bytes above it; in a frame aligned to 64 bytes. With `smash`, the last one's
// cookie is overwritten first.
int runHandler(bool smash) {
    int failures = 0;
    {
        FakeFrame f;
        const auto establisher = reinterpret_cast<std::uintptr_t>(&f.frame[2]);
        f.data[0] = 24;
        f.frame[5] = __security_cookie ^ establisher;
        failures += f.check(establisher) != ExceptionContinueSearch;
    }
    {
        FakeFrame f;
        const auto establisher = reinterpret_cast<std::uintptr_t>(&f.frame[1]);
        f.unwind[3] = 5 | 2 << 4;  // RBP, 2 * 16 bytes above the establisher frame
        f.data[0] = 16;
        f.frame[3] = __security_cookie ^ (establisher + 32);
        failures += f.check(establisher) != ExceptionContinueSearch;
    }
    {
        FakeFrame f;
        const auto establisher = reinterpret_cast<std::uintptr_t>(&f.frame[3]);
        f.data[0] = 8 | 4;  // offset 8, with an aligned base
        f.data[1] = 120;    // establisher + 120, down to 64 bytes: frame[16]
        f.data[2] = 64;
        f.frame[17] = __security_cookie ^ establisher;
        if (smash) f.frame[17] ^= 0x41;
        failures += f.check(establisher) != ExceptionContinueSearch;
    }
    std::printf("frames judged wrongly: %d\n", failures);
    return failures == 0 ? 0 : 1;
}

// Runs this program with `argument`; the child's exit status, and what it printed.
bool runChild(const wchar_t* argument, DWORD& status, std::string& output) {
    wchar_t self[MAX_PATH];
    if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return false;
    std::wstring command = L"\"" + std::wstring(self) + L"\" " + argument;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    if (!CreatePipe(&read, &write, &inherit, 0)) return false;
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write;
    startup.hStdError = write;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process);
    CloseHandle(write);
    if (!started) {
        CloseHandle(read);
        return false;
    }
    char chunk[256];
    DWORD got = 0;
    while (ReadFile(read, chunk, sizeof chunk, &got, nullptr) && got > 0) output.append(chunk, got);
    CloseHandle(read);
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

int judge() {
    int failures = 0;
    auto expect = [&](const wchar_t* argument, DWORD expected, std::string* output = nullptr) {
        DWORD status = 0;
        std::string printed;
        if (!runChild(argument, status, printed)) {
            std::printf("FAILED: could not run the case %ls\n", argument);
            ++failures;
            return;
        }
        const bool right = status == expected;
        std::printf("%s: %ls ended with status 0x%08lx, expected 0x%08lx\n",
                    right ? "ok" : "FAILED", argument, static_cast<unsigned long>(status),
                    static_cast<unsigned long>(expected));
        if (!printed.empty()) std::printf("  it printed: %s", printed.c_str());
        if (!right) ++failures;
        if (output != nullptr) *output = printed;
    };
    expect(L"overrun", kStackBufferOverrun);
    expect(L"dll-overrun", kStackBufferOverrun);
    expect(L"handler-sound", 0);
    expect(L"handler-smashed", kStackBufferOverrun);
    // "<program's cookie> <the DLL's cookie>"
    std::string first, second;
    expect(L"cookie", 0, &first);
    expect(L"cookie", 0, &second);
    char* end = nullptr;
    const std::uintptr_t cookies[] = {
        std::strtoull(first.c_str(), &end, 16), std::strtoull(end, nullptr, 16),
        std::strtoull(second.c_str(), &end, 16), std::strtoull(end, nullptr, 16)};
    bool random = true, topZero = true;
    for (std::size_t i = 0; i < 4; ++i) {
        random = random && cookies[i] != kDefaultCookie && cookies[i] != 0;
        for (std::size_t j = 0; j < i; ++j) random = random && cookies[i] != cookies[j];
        topZero = topZero && (cookies[i] >> 48) == 0;
    }
    std::printf(
        "%s: the program's and the DLL's cookies differ from start to start, from "
        "each other, and from the default\n",
        random ? "ok" : "FAILED");
    std::printf("%s: the cookies' top two bytes are zero\n", topZero ? "ok" : "FAILED");
    failures += !random + !topZero;
    std::printf("%s\n", failures == 0 ? "PASSED" : "FAILED");
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc < 2) return judge();
    const std::string mode = argv[1];
    if (mode == "overrun") return runOverrun(false);
    if (mode == "dll-overrun") return runOverrun(true);
    if (mode == "handler-sound") return runHandler(false);
    if (mode == "handler-smashed") return runHandler(true);
    if (mode == "cookie") {
        std::printf("%llx %llx\n", static_cast<unsigned long long>(__security_cookie),
                    static_cast<unsigned long long>(probeDllCookie()));
        return 0;
    }
    return 2;
}

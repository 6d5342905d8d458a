#include "intercept/threads_posix_proc.h"

#include <sys/syscall.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "format/bytes.h"

namespace intercept::threads::proc {
namespace {

namespace format = mirrel::format;

// struct linux_dirent64 up to its name, in the kernel's own byte order: little-endian on the
// only processor this library patches code for.
struct DirentHead {
    format::le64 inode;
    format::le64 offset;
    format::le16 length;
    std::uint8_t type;
};
static_assert(sizeof(DirentHead) == 19);

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The number `text` spells in decimal digits alone, up to `limit`; else -1.
long long wholeNumber(std::string_view text, long long limit) {
    if (text.empty()) return -1;
    long long value = 0;
    for (const char c : text) {
        if (!isDigit(c) || value > (limit - (c - '0')) / 10) return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The decimal count at the start of `text`, after blanks; -1 when there is none or it is
// too large.
long long countAt(std::string_view text) {
    std::size_t at = text.find_first_not_of(" \t");
    if (at == std::string_view::npos) return -1;
    std::size_t end = at;
    while (end < text.size() && isDigit(text[end])) ++end;
    return wholeNumber(text.substr(at, end - at), LLONG_MAX);
}

int hexDigit(char c) {
    return isDigit(c) ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The rest of the line after the first `key`, or nothing. Each key starts with a line break,
// so that it matches only at the start of a line, and never in the first, the thread's name.
bool lineValue(std::string_view text, std::string_view key, std::string_view& value) {
    // glibc's search: string_view::find compares at every line break.
    const void* found = ::memmem(text.data(), text.size(), key.data(), key.size());
    if (found == nullptr) return false;
    value = text.substr(static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) +
                        key.size());
    value = value.substr(0, value.find('\n'));
    return true;
}

}  // namespace

bool taskPath(char* out, std::size_t size, pid_t tid, std::string_view name) {
    constexpr std::string_view prefix = "/proc/self/task/";
    if (tid <= 0) return false;
    char digits[16];
    std::size_t n = 0;
    for (pid_t value = tid; value > 0; value /= 10)
        digits[n++] = static_cast<char>('0' + value % 10);
    if (prefix.size() + n + 1 + name.size() + 1 > size) return false;
    std::size_t at = prefix.copy(out, prefix.size());
    while (n > 0) out[at++] = digits[--n];
    out[at++] = '/';
    at += name.copy(out + at, name.size());
    out[at] = '\0';
    return true;
}

TaskEntry taskEntryAt(const std::uint8_t* buffer, std::size_t size, std::size_t offset) {
    const format::View records(buffer, size);
    if (!records.holds(offset, sizeof(DirentHead))) return {};
    const std::size_t length = records.read<DirentHead>(offset).length;
    if (length <= sizeof(DirentHead) || !records.holds(offset, length)) return {};
    const auto* name = reinterpret_cast<const char*>(buffer + offset + sizeof(DirentHead));
    const void* end = std::memchr(name, '\0', length - sizeof(DirentHead));
    if (end == nullptr) return {};
    const std::string_view text(name,
                                static_cast<std::size_t>(static_cast<const char*>(end) - name));
    const long long tid = wholeNumber(text, INT_MAX);
    return {length, tid > 0 ? static_cast<pid_t>(tid) : 0};
}

TaskState stateOfStat(std::string_view text) {
    const std::size_t end = text.rfind(')');
    if (end == std::string_view::npos || text.substr(end + 1, 1) != " ") return TaskState::Waiting;
    const std::string_view state = text.substr(end + 2, 1);
    if (state == "Z" || state == "X") return TaskState::Ended;
    return state == "R" ? TaskState::Runnable : TaskState::Waiting;
}

SyscallLine readSyscallLine(std::string_view text) {
    if (text.substr(0, 7) == "running") return {SyscallLine::Kind::Running, 0};
    // "<number> 0x<first argument> ...": the number of the call, the arguments in hex.
    const std::size_t numberEnd = text.find(' ');
    if (numberEnd == std::string_view::npos ||
        wholeNumber(text.substr(0, numberEnd), LLONG_MAX) != SYS_rt_sigtimedwait ||
        text.substr(numberEnd + 1, 2) != "0x") {
        return {};
    }
    std::uint64_t set = 0;
    std::size_t at = numberEnd + 3, digits = 0;
    for (; at < text.size() && hexDigit(text[at]) >= 0; ++at, ++digits) {
        set = set << 4 | static_cast<std::uint64_t>(hexDigit(text[at]));
    }
    if (digits == 0 || digits > 16 || (at < text.size() && text[at] != ' ' && text[at] != '\n')) {
        return {};
    }
    return {SyscallLine::Kind::SignalWait, static_cast<std::uintptr_t>(set)};
}

Status readStatus(std::string_view text) {
    Status status;
    std::string_view value;
    if (lineValue(text, "\nvoluntary_ctxt_switches:", value)) status.sleeps = countAt(value);
    if (lineValue(text, "\nnonvoluntary_ctxt_switches:", value))
        status.preemptions = countAt(value);
    if (!lineValue(text, "\nSigBlk:", value)) return status;
    value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
    // 64 signals in 16 hex digits.
    if (value.size() < 16) return status;
    std::uint64_t bits = 0;
    for (const char c : value.substr(0, 16)) {
        if (hexDigit(c) < 0) return status;
        bits = bits << 4 | static_cast<std::uint64_t>(hexDigit(c));
    }
    status.maskKnown = true;
    status.blocked = bits;
    return status;
}

bool holdsSignal(std::uint64_t set, int signal) {
    return signal >= 1 && signal <= 64 && (set >> (signal - 1) & 1) != 0;
}

}  // namespace intercept::threads::proc

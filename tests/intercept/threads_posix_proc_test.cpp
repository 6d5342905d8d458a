// The readers of the kernel's files on a thread, on canned text: what the committer decides
// rests on them, and the odd lines (a command name with parentheses, a thread gone between
// two reads, a file cut short) are what a live test meets only by luck.
#include "intercept/threads_posix_proc.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/case_names.h"

namespace {

namespace proc = intercept::threads::proc;
using mirrel::test::PrintTo;
using proc::TaskState;

static_assert(SYS_rt_sigtimedwait == 128, "the canned syscall lines are x86-64's");

// ---- task paths

struct PathCase {
    const char* name;
    pid_t tid;
    std::string_view file;
    std::size_t size;
    const char* expected;  // nullptr: refused
};

class TaskPath : public testing::TestWithParam<PathCase> {};

TEST_P(TaskPath, IsWrittenWhenItFits) {
    const PathCase& c = GetParam();
    char out[80];
    std::memset(out, '#', sizeof out);
    const bool written = proc::taskPath(out, c.size, c.tid, c.file);
    if (c.expected == nullptr) {
        EXPECT_FALSE(written);
        return;
    }
    ASSERT_TRUE(written);
    EXPECT_STREQ(out, c.expected);
    EXPECT_EQ(out[c.size], '#') << "wrote past the size it was given";
}

INSTANTIATE_TEST_SUITE_P(Paths, TaskPath,
                         testing::Values(PathCase{"One", 1, "stat", 64, "/proc/self/task/1/stat"},
                                         PathCase{"TenDigits", 1000000007, "syscall", 64,
                                                  "/proc/self/task/1000000007/syscall"},
                                         PathCase{"LargestId", INT_MAX, "status", 64,
                                                  "/proc/self/task/2147483647/status"},
                                         // 23 characters and the NUL.
                                         PathCase{"ExactlyFits", 42, "stat", 24,
                                                  "/proc/self/task/42/stat"},
                                         PathCase{"OneByteShort", 42, "stat", 23, nullptr},
                                         PathCase{"IdZero", 0, "stat", 64, nullptr},
                                         PathCase{"NegativeId", -5, "stat", 64, nullptr}),
                         mirrel::test::caseName);

// ---- the task list

// Appends a record as getdents64 lays it out; `length` 0 means the kernel's own (the head,
// the name and its NUL, rounded up to 8).
void appendRecord(std::vector<std::uint8_t>& buffer, std::string_view name, int length = 0,
                  bool terminated = true) {
    const std::size_t natural = (19 + name.size() + 1 + 7) / 8 * 8;
    const std::size_t size = length > 0 ? static_cast<std::size_t>(length) : natural;
    std::vector<std::uint8_t> record(std::max<std::size_t>(size, 19), 0);
    record[0] = 0x11;  // inode and offset, which the reader passes over
    record[8] = 0x22;
    record[16] = static_cast<std::uint8_t>(size & 0xFF);
    record[17] = static_cast<std::uint8_t>(size >> 8);
    record[18] = 4;  // a directory
    for (std::size_t i = 0; i < name.size() && 19 + i < record.size(); ++i) {
        record[19 + i] = static_cast<std::uint8_t>(name[i]);
    }
    if (!terminated) {
        for (std::size_t i = 19 + name.size(); i < record.size(); ++i) record[i] = 'x';
    }
    record.resize(size);
    buffer.insert(buffer.end(), record.begin(), record.end());
}

struct ListCase {
    const char* name;
    std::vector<std::uint8_t> buffer;
    bool whole;
    std::vector<pid_t> tids;
};

std::vector<std::uint8_t> records(std::initializer_list<std::string_view> names) {
    std::vector<std::uint8_t> buffer;
    for (const std::string_view name : names) appendRecord(buffer, name);
    return buffer;
}

template <typename Damage>
std::vector<std::uint8_t> damaged(std::initializer_list<std::string_view> names, Damage damage) {
    std::vector<std::uint8_t> buffer = records(names);
    damage(buffer);
    return buffer;
}

class TaskList : public testing::TestWithParam<ListCase> {};

TEST_P(TaskList, GivesEachThreadIdUpToTheFirstDamagedRecord) {
    const ListCase& c = GetParam();
    std::vector<pid_t> seen;
    const bool whole = proc::forEachTaskId(c.buffer.data(), c.buffer.size(),
                                           [&](pid_t tid) { seen.push_back(tid); });
    EXPECT_EQ(whole, c.whole);
    EXPECT_EQ(seen, c.tids);
}

INSTANTIATE_TEST_SUITE_P(
    Buffers, TaskList,
    testing::Values(
        ListCase{"DotsAreNoThreads", records({".", "..", "4321", "4322"}), true, {4321, 4322}},
        ListCase{"Empty", {}, true, {}},
        ListCase{
            "NamesThatAreNoIds", records({"12a", "", "-3", "0", "99999999999", "7"}), true, {7}},
        ListCase{"LargestId", records({"2147483647", "2147483648"}), true, {INT_MAX}},
        // A name that fills its record to the last byte, NUL included.
        ListCase{"TightRecord",
                 [] {
                     std::vector<std::uint8_t> buffer;
                     appendRecord(buffer, "1234", 24);
                     appendRecord(buffer, "5", 21);
                     return buffer;
                 }(),
                 true,
                 {1234, 5}},
        ListCase{"LengthZero",
                 [] {
                     std::vector<std::uint8_t> buffer = records({"10"});
                     appendRecord(buffer, "11", 19);
                     buffer[buffer.size() - 3] = 0;  // the length's low byte
                     buffer.insert(buffer.end(), 8, 0);
                     return buffer;
                 }(),
                 false,
                 {10}},
        ListCase{"LengthOfTheHeadAlone",
                 [] {
                     std::vector<std::uint8_t> buffer = records({"10"});
                     appendRecord(buffer, "", 19);
                     appendRecord(buffer, "12");
                     return buffer;
                 }(),
                 false,
                 {10}},
        ListCase{"LengthPastTheEnd",
                 damaged({"10", "11"}, [](auto& b) { b[24 + 16] = 64; }),
                 false,
                 {10}},
        ListCase{
            "CutInTheHead", damaged({"10", "11"}, [](auto& b) { b.resize(24 + 10); }), false, {10}},
        ListCase{"NameWithoutItsNul",
                 [] {
                     std::vector<std::uint8_t> buffer = records({"10"});
                     appendRecord(buffer, "11", 24, false);
                     return buffer;
                 }(),
                 false,
                 {10}}),
    mirrel::test::caseName);

// ---- stat

struct StatCase {
    const char* name;
    std::string_view text;
    TaskState expected;
};

class StatState : public testing::TestWithParam<StatCase> {};

TEST_P(StatState, IsTheLetterAfterTheCommandName) {
    EXPECT_EQ(proc::stateOfStat(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, StatState,
    testing::Values(
        StatCase{"Sleeping", "4321 (game) S 4300 4300 4300 0 -1 4194368 ...\n", TaskState::Waiting},
        StatCase{"Running", "4321 (game) R 4300 4300 4300 0 -1\n", TaskState::Runnable},
        StatCase{"DiskWait", "4321 (game) D 4300\n", TaskState::Waiting},
        StatCase{"Stopped", "4321 (game) T 4300\n", TaskState::Waiting},
        StatCase{"Traced", "4321 (game) t 4300\n", TaskState::Waiting},
        StatCase{"Zombie", "4321 (game) Z 4300\n", TaskState::Ended},
        StatCase{"Dead", "4321 (game) X 4300\n", TaskState::Ended},
        // The command name is the program's to choose, up to 15 bytes.
        StatCase{"NameWithSpaces", "4321 (render worker) R 4300\n", TaskState::Runnable},
        StatCase{"NameWithParentheses", "4321 (a) (b)) Z 4300\n", TaskState::Ended},
        StatCase{"NameThatLooksLikeAState", "4321 (x) R (y) S 4300\n", TaskState::Waiting},
        StatCase{"NameOfOnlyParentheses", "4321 ()))) R 4300\n", TaskState::Runnable},
        StatCase{"LongestName", "4321 (0123456789abcde) R 4300\n", TaskState::Runnable},
        // Cut short, or no stat line at all.
        StatCase{"CutAfterTheName", "4321 (game)", TaskState::Waiting},
        StatCase{"CutAfterTheSpace", "4321 (game) ", TaskState::Waiting},
        StatCase{"NoSpaceBeforeTheState", "4321 (game)R 4300\n", TaskState::Waiting},
        StatCase{"NoParentheses", "4321 game R 4300\n", TaskState::Waiting},
        StatCase{"Empty", "", TaskState::Waiting}),
    mirrel::test::caseName);

// ---- syscall

struct SyscallCase {
    const char* name;
    std::string_view text;
    proc::SyscallLine::Kind kind;
    std::uintptr_t set;
};

class SyscallFile : public testing::TestWithParam<SyscallCase> {};

TEST_P(SyscallFile, ShowsARunningThreadOrTheSetOfItsSignalWait) {
    const SyscallCase& c = GetParam();
    const proc::SyscallLine line = proc::readSyscallLine(c.text);
    EXPECT_EQ(line.kind, c.kind);
    EXPECT_EQ(line.set, c.set);
}

constexpr auto kRunning = proc::SyscallLine::Kind::Running;
constexpr auto kSignalWait = proc::SyscallLine::Kind::SignalWait;
constexpr auto kOther = proc::SyscallLine::Kind::Other;

INSTANTIATE_TEST_SUITE_P(
    Lines, SyscallFile,
    testing::Values(
        SyscallCase{"Running", "running\n", kRunning, 0},
        SyscallCase{"SignalWait",
                    "128 0x7ffd5a3c1e20 0x0 0x0 0x8 0x0 0x0 0x7ffd5a3c1dd8 0x7f3b2e4a1c5d\n",
                    kSignalWait, 0x7ffd5a3c1e20},
        SyscallCase{"SignalWaitAtTheEnd", "128 0x10", kSignalWait, 0x10},
        SyscallCase{"LargestSet", "128 0xffffffffffffffff 0x0\n", kSignalWait, 0xffffffffffffffff},
        SyscallCase{"AnotherCall", "202 0x55d0c8a4 0x80 0x0 0x0 0x0 0x0 0x7ffd 0x7f3b\n", kOther,
                    0},
        // Stopped outside any call: -1, then its stack and program counter.
        SyscallCase{"InNoCall", "-1 0x7ffd5a3c1dd8 0x7f3b2e4a1c5d\n", kOther, 0},
        SyscallCase{"NumberOnly", "128\n", kOther, 0},
        SyscallCase{"EmptyArgument", "128 0x 0x0\n", kOther, 0},
        SyscallCase{"ArgumentNotHex", "128 0xzz 0x0\n", kOther, 0},
        SyscallCase{"ArgumentWithoutItsPrefix", "128 7ffd 0x0\n", kOther, 0},
        SyscallCase{"ArgumentTooLong", "128 0x10000000000000000 0x0\n", kOther, 0},
        SyscallCase{"NumberThatStartsTheSame", "1280 0x10 0x0\n", kOther, 0},
        SyscallCase{"CutInTheWord", "runn", kOther, 0}, SyscallCase{"Empty", "", kOther, 0}),
    mirrel::test::caseName);

// ---- status

// A thread's status as the kernel writes it, with the fields that matter given.
std::string statusText(std::string_view name, std::string_view sigBlk, std::string_view sleeps,
                       std::string_view preemptions) {
    std::string text = "Name:\t" + std::string(name) +
                       "\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t4300\nPid:\t4321\n"
                       "SigQ:\t0/62811\nSigPnd:\t0000000000000000\nShdPnd:\t0000000000000000\n";
    if (!sigBlk.empty()) text += "SigBlk:\t" + std::string(sigBlk) + "\n";
    text += "SigIgn:\t0000000000001000\nSigCgt:\tffffffffffffffff\nCpus_allowed:\tffff\n";
    if (!sleeps.empty()) text += "voluntary_ctxt_switches:\t" + std::string(sleeps) + "\n";
    if (!preemptions.empty()) {
        text += "nonvoluntary_ctxt_switches:\t" + std::string(preemptions) + "\n";
    }
    return text;
}

struct StatusCase {
    const char* name;
    std::string text;
    bool maskKnown;
    std::uint64_t blocked;
    long long sleeps;
    long long preemptions;
};

class StatusFile : public testing::TestWithParam<StatusCase> {};

TEST_P(StatusFile, GivesTheBlockedSignalsAndTheSwitchCounts) {
    const StatusCase& c = GetParam();
    const proc::Status status = proc::readStatus(c.text);
    EXPECT_EQ(status.maskKnown, c.maskKnown);
    EXPECT_EQ(status.blocked, c.blocked);
    EXPECT_EQ(status.sleeps, c.sleeps);
    EXPECT_EQ(status.preemptions, c.preemptions);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, StatusFile,
    testing::Values(
        StatusCase{"Whole", statusText("game", "8000000000010001", "42", "7"), true,
                   0x8000000000010001, 42, 7},
        StatusCase{"NothingBlocked", statusText("game", "0000000000000000", "0", "0"), true, 0, 0,
                   0},
        StatusCase{"NoMaskLine", statusText("game", "", "42", "7"), false, 0, 42, 7},
        StatusCase{"MaskCutShort", statusText("game", "00000000", "42", "7"), false, 0, 42, 7},
        StatusCase{"MaskNotHex", statusText("game", "00000000000g0000", "42", "7"), false, 0, 42,
                   7},
        StatusCase{"MaskInCapitals", statusText("game", "000000000000000A", "42", "7"), false, 0,
                   42, 7},
        // A thread may name itself after a field; only a line that starts with it counts.
        StatusCase{"NameThatHoldsAField",
                   statusText("SigBlk:\tffffffffffffffff", "0000000000000002", "42", "7"), true, 2,
                   42, 7},
        // "voluntary" ends "nonvoluntary": the one must not be read for the other.
        StatusCase{"OnlyPreemptions", statusText("game", "0000000000000000", "", "9"), true, 0, -1,
                   9},
        StatusCase{"OnlySleeps", statusText("game", "0000000000000000", "9", ""), true, 0, 9, -1},
        StatusCase{"CountWithoutDigits", statusText("game", "0000000000000000", "x", "7"), true, 0,
                   -1, 7},
        StatusCase{"CountTooLarge",
                   statusText("game", "0000000000000000", "99999999999999999999", "7"), true, 0, -1,
                   7},
        // Cut where the buffer ended, in the middle of the last count's line.
        StatusCase{"CutInTheLastLine",
                   statusText("game", "0000000000000004", "42", "") + "nonvoluntary_ctxt_sw", true,
                   4, 42, -1},
        StatusCase{"Empty", "", false, 0, -1, -1}),
    mirrel::test::caseName);

// ---- signal sets

TEST(SignalSet, SignalOneIsTheLowestBitAndSixtyFourTheHighest) {
    struct {
        std::uint64_t set;
        int signal;
        bool holds;
    } const cases[] = {
        {0x1, 1, true},
        {0x1, 2, false},
        {0x2, 2, true},
        {std::uint64_t{1} << 63, 64, true},
        {std::uint64_t{1} << 63, 63, false},
        {~std::uint64_t{0}, 0, false},
        {~std::uint64_t{0}, 65, false},
        {~std::uint64_t{0}, -1, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(proc::holdsSignal(c.set, c.signal), c.holds)
            << "set " << std::hex << c.set << std::dec << ", signal " << c.signal;
    }
}

}  // namespace

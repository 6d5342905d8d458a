// The configuration file under faults: a process stopped between writing and renaming,
// temporary files left by killed processes, games starting at once, kills at random
// moments, and the deepest usable file on a small stack.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/config_step.h"
#include "config/config_store.h"
#include "defaults_layout.h"
#include "host/files.h"
#include "tests/support/case_names.h"
#include "tests/support/scratch_directory.h"
#include "tests/support/text_mode.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#endif

namespace mirrel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::platformText;
using test::PrintTo;
using test::readBytes;
using test::writeBytes;

const fs::path kFile = fs::path("config") / "MirrelGorvan.cfg";
const fs::path kBackup = fs::path("config") / "MirrelGorvan.cfg.bak";
// The user's values, not yet in the file's fixed layout, so every start rewrites them.
constexpr const char* kUserFile = R"({"Mirrel percentage": 0.5, "Gorvan percentage": 2.0})";
// What another game that started at the same moment has written.
constexpr const char* kAnotherGames = "another game's new file";
constexpr const char* kUserLayout =
    "{\n    \"Gorvan percentage\": 2.0,\n    \"Mirrel percentage\": 0.5\n}";

std::uint64_t ownProcessId() {
#if defined(_WIN32)
    return GetCurrentProcessId();
#else
    return static_cast<std::uint64_t>(getpid());
#endif
}

std::vector<std::string> temporaryFiles() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator("config")) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".tmp")) names.push_back(name);
    }
    return names;
}

class ConfigDurability : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directory("config");
        writeBytes(kFile, kUserFile);
    }
    void TearDown() override { host::setReplaceSeamForTesting(nullptr); }

    test::ScratchDirectory scratch_;
};

// "MirrelGorvan.cfg.<process>.<16 hex digits>.tmp" of the given process.
bool isTemporaryNameOf(const std::string& name, std::uint64_t process) {
    const std::string prefix = "MirrelGorvan.cfg." + std::to_string(process) + ".";
    const std::size_t digits = name.size() - prefix.size() - 4;
    return name.size() == prefix.size() + 16 + 4 && name.starts_with(prefix) &&
           name.ends_with(".tmp") &&
           name.substr(prefix.size(), digits).find_first_not_of("0123456789abcdef") ==
               std::string::npos;
}

// What anyone finds while a replacement stands between its flush and its rename.
struct SeenAtTheSeam {
    std::optional<std::string> target;
    std::optional<std::string> temporary;
    std::string temporaryName;
};
SeenAtTheSeam seenAtTheSeam;

TEST_F(ConfigDurability, UntilTheRenameTheOldFileStandsWhole) {
    seenAtTheSeam = {};
    host::setReplaceSeamForTesting(
        [](host::ReplaceStep step, const std::string& temporary, const std::string& target) {
            if (step != host::ReplaceStep::Flushed) return;
            seenAtTheSeam = {readBytes(target), readBytes(temporary),
                             fs::path(temporary).filename().string()};
        });
    const json document = runConfigurationStep();

    EXPECT_EQ(seenAtTheSeam.target, std::string(kUserFile));
    EXPECT_EQ(seenAtTheSeam.temporary, platformText(kUserLayout));
    EXPECT_TRUE(isTemporaryNameOf(seenAtTheSeam.temporaryName, ownProcessId()))
        << seenAtTheSeam.temporaryName;
    EXPECT_EQ(readBytes(kFile), platformText(kUserLayout));
    EXPECT_EQ(document["Mirrel percentage"], 0.5);
    EXPECT_TRUE(temporaryFiles().empty());
}

struct TracedStep {
    host::ReplaceStep step;
    std::string target;
    std::string temporary;
    bool operator==(const TracedStep&) const = default;
};
std::vector<TracedStep> trace;

// A kill after the rename keeps the data either way; a power loss keeps it only when the
// temporary file reached the disk before the rename made it the file. Both writes of a
// repair (the backup, then the defaults) go that way, each at a name of its own.
TEST_F(ConfigDurability, EveryReplacementIsFlushedBeforeItsRename) {
    constexpr const char* kDamaged = "{\"Mirrel percentage\": 0.5,}";
    writeBytes(kFile, kDamaged);
    trace.clear();
    host::setReplaceSeamForTesting(
        [](host::ReplaceStep step, const std::string& temporary, const std::string& target) {
            trace.push_back({step, fs::path(target).filename().string(),
                             fs::path(temporary).filename().string()});
        });
    runConfigurationStep();
    writeBytes(kFile, kUserFile);
    runConfigurationStep();

    using enum host::ReplaceStep;
    ASSERT_EQ(trace.size(), 9u);
    const std::string targets[] = {"MirrelGorvan.cfg.bak", "MirrelGorvan.cfg", "MirrelGorvan.cfg"};
    for (std::size_t write = 0; write < 3; ++write) {
        const std::string& temporary = trace[write * 3].temporary;
        EXPECT_EQ(std::vector<TracedStep>(trace.begin() + write * 3, trace.begin() + write * 3 + 3),
                  (std::vector<TracedStep>{{Written, targets[write], temporary},
                                           {Flushed, targets[write], temporary},
                                           {Renamed, targets[write], temporary}}))
            << "write " << write;
    }
    EXPECT_TRUE(isTemporaryNameOf(trace[3].temporary, ownProcessId()));
    // The same file written twice by the same process: the names cannot be foretold.
    EXPECT_NE(trace[3].temporary, trace[6].temporary);
    EXPECT_EQ(readBytes(kBackup), kDamaged);
    EXPECT_EQ(readBytes(kFile), platformText(kUserLayout));
}

struct LeftoverCase {
    const char* name;
    std::string fileName;
    bool removed;
    bool otherUsers = false;  // the file belongs to another user
    bool secondName = false;  // the file has a second name (a hard link) outside the folder
};

void giveToAnotherUser(const fs::path& path);

class TemporaryLeftovers : public ConfigDurability,
                           public ::testing::WithParamInterface<LeftoverCase> {};

// A killed process leaves its temporary file; the next write clears those of processes
// that no longer run and nothing else: only names exactly as the module writes them, only
// files of the user it runs as.
TEST_P(TemporaryLeftovers, OnlyThoseOfEndedProcessesGo) {
    const LeftoverCase& c = GetParam();
    const fs::path leftover = fs::path("config") / c.fileName;
    writeBytes(leftover, "partial");
    if (c.otherUsers) {
        giveToAnotherUser(leftover);
        if (IsSkipped() || HasFatalFailure()) return;
    }
    const fs::path otherName = "victim.txt";
    if (c.secondName) fs::create_hard_link(leftover, otherName);
    runConfigurationStep();
    EXPECT_EQ(fs::exists(leftover), !c.removed);
    EXPECT_EQ(readBytes(kFile), platformText(kUserLayout));
    if (c.secondName) {
        EXPECT_EQ(readBytes(otherName), "partial");
    }
}

const std::string kOwnId = std::to_string(ownProcessId());

INSTANTIATE_TEST_SUITE_P(
    Names, TemporaryLeftovers,
    ::testing::Values(
        // No process runs with this id on either platform: ids stay far below it.
        LeftoverCase{"EndedProcess", "MirrelGorvan.cfg.999999996.0123456789abcdef.tmp", true},
        LeftoverCase{"ThisProcess", "MirrelGorvan.cfg." + kOwnId + ".0123456789abcdef.tmp", true},
        LeftoverCase{"AnotherUsers", "MirrelGorvan.cfg.999999996.0123456789abcdef.tmp", false,
                     true},
        // A file with a second name is someone's beyond the folder, whatever its name here.
        LeftoverCase{"WithASecondName", "MirrelGorvan.cfg.999999996.0123456789abcdef.tmp", false,
                     false, true},
        // A user's own names that merely look alike.
        LeftoverCase{"DateBeforeTmp", "MirrelGorvan.cfg.20240101.tmp", false},
        LeftoverCase{"SmallNumberBeforeTmp", "MirrelGorvan.cfg.1.tmp", false},
        LeftoverCase{"NoRandomPart", "MirrelGorvan.cfg.999999996.tmp", false},
        LeftoverCase{"RandomPartNotHex", "MirrelGorvan.cfg.999999996.0123456789abcdeg.tmp", false},
        LeftoverCase{"RandomPartUpperCase", "MirrelGorvan.cfg.999999996.0123456789ABCDEF.tmp",
                     false},
        LeftoverCase{"RandomPartTooShort", "MirrelGorvan.cfg.999999996.0123456789abcde.tmp", false},
        LeftoverCase{"RandomPartTooLong", "MirrelGorvan.cfg.999999996.0123456789abcdef0.tmp",
                     false},
        LeftoverCase{"IdWithLeadingZero", "MirrelGorvan.cfg.0999999996.0123456789abcdef.tmp",
                     false},
        LeftoverCase{"IdZero", "MirrelGorvan.cfg.0.0123456789abcdef.tmp", false},
        LeftoverCase{"IdBeyondAnyProcess", "MirrelGorvan.cfg.99999999999.0123456789abcdef.tmp",
                     false},
        LeftoverCase{"SignedId", "MirrelGorvan.cfg.+999999996.0123456789abcdef.tmp", false},
        LeftoverCase{"NoId", "MirrelGorvan.cfg..0123456789abcdef.tmp", false},
        LeftoverCase{"OnTheWayToTheBackupOfALiveProcess",
                     "MirrelGorvan.cfg." + kOwnId + ".0123456789abcdef.aside", false},
        LeftoverCase{"EndedProcessOfTheCopy", "MirrelGorvan.cfg.bak.999999996.tmp", false},
        LeftoverCase{"OtherFile", "Other.cfg.999999996.0123456789abcdef.tmp", false}),
    test::caseName);

// Hostile folder layouts: links at the backup, at temporary names and at the file itself,
// huge sparse files, read-only files (the tests run as root here). Whatever the layout, no
// entry outside the module's own names changes.

#if defined(_WIN32)
// Under Wine the links a user or an attacker makes are Unix links, which no Windows call
// creates; the test makes them with the system's own tools, as they would.
bool underWine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Runs a command line of the system's shell and waits for it: Wine neither waits for a
// Unix process nor gives its exit status, so the command leaves its answer, "0" for
// success, in a file that appears whole once it is done.
bool runUnixShell(const std::string& command) {
    const fs::path answer = "unix-command.answer";
    fs::remove(answer);
    std::string commandLine = "/bin/sh -c \"if " + command + "; then echo 0; else echo 1; fi > " +
                              answer.string() + ".part && mv " + answer.string() + ".part " +
                              answer.string() + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA("Z:\\bin\\sh", commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process))
        return false;
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    for (int wait = 0; wait < 1000 && !fs::exists(answer); ++wait) Sleep(10);
    const bool succeeded = readBytes(answer) == std::string("0\n");
    fs::remove(answer);
    return succeeded;
}
#endif

// Root gives the file away; elsewhere the test cannot run.
void giveToAnotherUser(const fs::path& path) {
    constexpr int kNobody = 65534;
#if defined(_WIN32)
    // Windows hands a file to another owner only with a privilege a game never has; Wine
    // shows the file of another Unix user as another owner's.
    if (!underWine()) GTEST_SKIP() << "needs Wine";
    ASSERT_TRUE(runUnixShell("chown " + std::to_string(kNobody) + " " + path.generic_string()))
        << "Wine must run as root for this test";
#else
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
#endif
}

#if defined(_WIN32) && !defined(SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)
#define SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE 0x2  // Windows 10's SDK; Wine 8's lacks it
#endif

// Paths with '/', relative to the scratch folder; a link's target relative to its folder.
void plantLink(const std::string& target, const std::string& link) {
#if defined(_WIN32)
    if (underWine()) {
        ASSERT_TRUE(runUnixShell("ln -s " + target + " " + link)) << link;
        return;
    }
    std::wstring wideTarget(target.begin(), target.end());
    for (wchar_t& c : wideTarget)
        if (c == L'/') c = L'\\';
    const std::wstring wideLink(link.begin(), link.end());
    if (!CreateSymbolicLinkW(wideLink.c_str(), wideTarget.c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        GTEST_SKIP() << "this system lets no one make links";
#else
    fs::create_symlink(target, link);
#endif
}

bool isLink(const std::string& path) {
#if defined(_WIN32)
    if (underWine()) return runUnixShell("test -L " + path);
#endif
    return fs::is_symlink(fs::symlink_status(path));
}

void makeReadOnly(const fs::path& path) {
#if defined(_WIN32)
    SetFileAttributesW(path.wstring().c_str(), FILE_ATTRIBUTE_READONLY);
#else
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
#endif
}

// A file of `size` bytes that takes no room on disk.
void makeSparse(const fs::path& path, std::uint64_t size) {
#if defined(_WIN32)
    const HANDLE file = CreateFileW(path.wstring().c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    EXPECT_TRUE(SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file));
    CloseHandle(file);
#else
    writeBytes(path, "");
    fs::resize_file(path, size);
#endif
}

// The file system's identity of the file at `path` (following a link): the same after a
// rename, another for a copy.
std::string fileIdentity(const fs::path& path) {
#if defined(_WIN32)
    const HANDLE file = CreateFileW(path.wstring().c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "none";
    BY_HANDLE_FILE_INFORMATION info{};
    GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) +
           ":" + std::to_string(info.nFileIndexLow);
#else
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return "none";
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
#endif
}

// The bytes of a file that is not huge: a failure must not read gigabytes.
std::optional<std::string> readSmall(const fs::path& path) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    if (!error && size > 1024 * 1024) return "(huge)";
    return readBytes(path);
}

// What an entry is, as far as a change to it would show: kind, bytes (the size and the
// identity of a big file) and, on POSIX, the permission bits and a link's target.
std::string fingerprint(const fs::path& path) {
    std::error_code error;
    const fs::file_status own = fs::symlink_status(path, error);
    if (error || !fs::exists(own)) return "nothing";
    if (fs::is_symlink(own)) return "link to " + fs::read_symlink(path, error).generic_string();
    if (fs::is_directory(own)) return "folder";
    if (!fs::is_regular_file(own)) return "other";
    std::string print = "file mode " + std::to_string(static_cast<int>(own.permissions()));
    const std::uintmax_t size = fs::file_size(path, error);
    if (size > 1024 * 1024)
        return print + " size " + std::to_string(size) + " " + fileIdentity(path);
    return print + " bytes " + readSmall(path).value_or("?");
}

bool isModuleName(const fs::path& relative) {
    const std::string name = relative.filename().string();
    return relative.parent_path() == "config" &&
           (name == "MirrelGorvan.cfg" || name == "MirrelGorvan.cfg.bak" ||
            (name.starts_with("MirrelGorvan.cfg.") &&
             (name.ends_with(".tmp") || name.ends_with(".aside"))));
}

// Every entry of the scratch folder outside the module's own names.
std::map<std::string, std::string> outsideTheModule() {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(".")) {
        const fs::path relative = entry.path().lexically_relative(".");
        if (!isModuleName(relative)) entries[relative.generic_string()] = fingerprint(relative);
    }
    return entries;
}

enum class Plant { Link, Folder, ReadOnlyFile, SparseFile, ReadOnlyMark };
struct Planted {
    Plant kind;
    std::string at;           // "{pid}" stands for this process's id
    std::string target = "";  // a link's target, relative to its folder
};
enum class FileAfter { Defaults, UserLayout, AsItWas };
enum class BackupAfter { None, UserBytes, MovedFile, AsItWas };

struct HostileCase {
    const char* name;
    std::optional<std::string> content;  // the file's bytes, when it is a plain file
    std::vector<Planted> planted;
    bool userValues;  // whether the start-up returns the user's values or the defaults
    FileAfter file;
    BackupAfter backup;
};
using test::PrintTo;

constexpr const char* kDamaged = "{\"Mirrel percentage\": 0.5,}";
constexpr std::uint64_t kHuge = (std::uint64_t{1} << 32) + 16;  // 4 GiB and 16 bytes

std::string withPid(std::string text) {
    const auto at = text.find("{pid}");
    if (at != std::string::npos) text.replace(at, 5, std::to_string(ownProcessId()));
    return text;
}

class HostileLayouts : public ConfigDurability,
                       public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileLayouts, NothingOutsideTheModulesNamesChanges) {
    const HostileCase& c = GetParam();
    fs::create_directory("outside");
    writeBytes("outside/victim.txt", "the victim's own bytes\n");
    writeBytes("outside/victim.json", kUserFile);
    fs::remove(kFile);
    if (c.content) writeBytes(kFile, *c.content);
    for (const Planted& p : c.planted) {
        const std::string at = withPid(p.at);
        switch (p.kind) {
            case Plant::Link:
                plantLink(p.target, at);
                if (IsSkipped()) return;
                ASSERT_TRUE(isLink(at)) << at;
                break;
            case Plant::Folder:
                fs::create_directory(at);
                break;
            case Plant::ReadOnlyFile:
                writeBytes(at, "an earlier backup");
                makeReadOnly(at);
                break;
            case Plant::SparseFile:
                makeSparse(at, kHuge);
                break;
            case Plant::ReadOnlyMark:
                makeReadOnly(at);
                break;
        }
    }
    const auto outsideBefore = outsideTheModule();
    const std::string fileBefore = fingerprint(kFile);
    const std::string backupBefore = fingerprint(kBackup);
    const std::string identityBefore = fileIdentity(kFile);
    const std::optional<std::string> bytesBefore = readSmall(kFile);

    const json document = runConfigurationStep();

    EXPECT_EQ(document["Mirrel percentage"], c.userValues ? 0.5 : 0.75);
    EXPECT_EQ(outsideTheModule(), outsideBefore);
    switch (c.file) {
        case FileAfter::Defaults:
            EXPECT_EQ(readSmall(kFile), platformText(test::kDefaultsLayout));
            break;
        case FileAfter::UserLayout:
            EXPECT_EQ(readSmall(kFile), platformText(kUserLayout));
            break;
        case FileAfter::AsItWas:
            EXPECT_EQ(fingerprint(kFile), fileBefore);
            EXPECT_EQ(fileIdentity(kFile), identityBefore);
            break;
    }
    switch (c.backup) {
        case BackupAfter::None:
            EXPECT_EQ(fingerprint(kBackup), backupBefore);
            EXPECT_FALSE(readSmall(kBackup).has_value());
            break;
        case BackupAfter::UserBytes:
            EXPECT_EQ(readSmall(kBackup), bytesBefore);
            EXPECT_FALSE(isLink(kBackup.generic_string()));
            break;
        case BackupAfter::MovedFile:
            EXPECT_EQ(fileIdentity(kBackup), identityBefore) << "copied, not moved";
            EXPECT_EQ(fs::file_size(kBackup), kHuge);
            EXPECT_FALSE(isLink(kBackup.generic_string()));
            break;
        case BackupAfter::AsItWas:
            EXPECT_EQ(fingerprint(kBackup), backupBefore);
            break;
    }
    // Links at temporary names are not the module's files: the clean-up leaves them, and
    // nothing else of that kind stays behind.
    std::vector<std::string> plantedTemporaries;
    for (const Planted& p : c.planted) {
        const std::string at = withPid(p.at);
        if (p.kind == Plant::Link && at.ends_with(".tmp")) {
            EXPECT_TRUE(isLink(at)) << at;
            plantedTemporaries.push_back(fs::path(at).filename().string());
        }
    }
    // (Under Wine a link to nothing does not show in a listing.)
    std::vector<std::string> left = temporaryFiles();
    std::sort(left.begin(), left.end());
    std::sort(plantedTemporaries.begin(), plantedTemporaries.end());
    EXPECT_TRUE(std::includes(plantedTemporaries.begin(), plantedTemporaries.end(), left.begin(),
                              left.end()))
        << ::testing::PrintToString(left);
}

const std::string kAtBackup = "config/MirrelGorvan.cfg.bak";
const std::string kAtFile = "config/MirrelGorvan.cfg";

INSTANTIATE_TEST_SUITE_P(
    Layouts, HostileLayouts,
    ::testing::Values(
        HostileCase{"LinkAtTheBackup",
                    kDamaged,
                    {{Plant::Link, kAtBackup, "../outside/victim.txt"}},
                    false,
                    FileAfter::Defaults,
                    BackupAfter::UserBytes},
        HostileCase{"LinkAtTheBackupToNothing",
                    kDamaged,
                    {{Plant::Link, kAtBackup, "../outside/new.txt"}},
                    false,
                    FileAfter::Defaults,
                    BackupAfter::UserBytes},
        HostileCase{
            "LinksAtTemporaryNames",
            kDamaged,
            {{Plant::Link, kAtFile + ".{pid}.tmp", "../outside/victim.txt"},
             {Plant::Link, kAtBackup + ".{pid}.tmp", "../outside/victim.txt"},
             {Plant::Link, kAtFile + ".999999996.tmp", "../outside/victim.txt"},
             {Plant::Link, kAtFile + ".999999996.0123456789abcdef.tmp", "../outside/victim.txt"},
             {Plant::Link, kAtBackup + ".999999996.0123456789abcdef.tmp", "../outside/victim.txt"},
             {Plant::Link, kAtFile + ".999999997.tmp", "../outside/new.txt"}},
            false,
            FileAfter::Defaults,
            BackupAfter::UserBytes},
        HostileCase{"LinkAtTheFile",
                    std::nullopt,
                    {{Plant::Link, kAtFile, "../outside/victim.json"}},
                    true,
                    FileAfter::AsItWas,
                    BackupAfter::None},
        HostileCase{"LinkAtTheFileToDamagedBytes",
                    std::nullopt,
                    {{Plant::Link, kAtFile, "../outside/victim.txt"}},
                    false,
                    FileAfter::AsItWas,
                    BackupAfter::None},
#if !defined(_WIN32)
        // Under Wine a link to nothing is invisible to a Windows program: it looks like no
        // file at all, and the defaults are written in its place (the README says so).
        HostileCase{"LinkAtTheFileToNothing",
                    std::nullopt,
                    {{Plant::Link, kAtFile, "../outside/new.json"}},
                    false,
                    FileAfter::AsItWas,
                    BackupAfter::None},
#endif
        HostileCase{"BackupNameIsAFolder",
                    kDamaged,
                    {{Plant::Folder, kAtBackup}},
                    false,
                    FileAfter::AsItWas,
                    BackupAfter::AsItWas},
        HostileCase{"BackupIsReadOnly",
                    kDamaged,
                    {{Plant::ReadOnlyFile, kAtBackup}},
                    false,
                    FileAfter::AsItWas,
                    BackupAfter::AsItWas},
        HostileCase{"ReadOnlyFile",
                    kUserFile,
                    {{Plant::ReadOnlyMark, kAtFile}},
                    true,
                    FileAfter::AsItWas,
                    BackupAfter::None},
        HostileCase{"ReadOnlyDamagedFile",
                    kDamaged,
                    {{Plant::ReadOnlyMark, kAtFile}},
                    false,
                    FileAfter::AsItWas,
                    BackupAfter::None},
        HostileCase{"HugeSparseFile",
                    std::nullopt,
                    {{Plant::SparseFile, kAtFile}},
                    false,
                    FileAfter::Defaults,
                    BackupAfter::MovedFile},
        HostileCase{
            "HugeSparseFileLinkAtTheBackup",
            std::nullopt,
            {{Plant::SparseFile, kAtFile}, {Plant::Link, kAtBackup, "../outside/victim.txt"}},
            false,
            FileAfter::Defaults,
            BackupAfter::MovedFile},
        HostileCase{"HugeSparseFileBackupIsReadOnly",
                    std::nullopt,
                    {{Plant::SparseFile, kAtFile}, {Plant::ReadOnlyFile, kAtBackup}},
                    false,
                    FileAfter::AsItWas,
                    BackupAfter::AsItWas},
        HostileCase{"HugeSparseReadOnlyFile",
                    std::nullopt,
                    {{Plant::SparseFile, kAtFile}, {Plant::ReadOnlyMark, kAtFile}},
                    false,
                    FileAfter::AsItWas,
                    BackupAfter::None}),
    test::caseName);

// A file set aside by a move to the backup, left there by a process killed between the
// move's two renames.
struct SetAside {
    // In config/; "{pid}" stands for this process's id, "{id}" for the number of the file
    // the move was meant for: this one's, or another's when `meantForAnother`.
    std::string name;
    std::optional<std::string> content;  // nothing: a huge sparse file
    int ageSeconds = 60;                 // how long ago it was last written
    bool otherUsers = false;
    bool secondName = false;       // a hard link to it outside the folder
    bool meantForAnother = false;  // another game's file, taken by a move meant for the user's
};
// Removed: gone, and neither the file nor the backup is it.
enum class AsideAfter { Backup, File, Stays, Removed };

struct AsideCase {
    const char* name;
    std::optional<std::string> file;  // what stands at the file's name; nothing: no file
    std::vector<SetAside> asides;
    AsideAfter outcome;  // of the last aside listed (the newest, where there are two)
    std::optional<std::string> backup = std::nullopt;  // a backup made before
};

// The file system's number of a file, as a move writes it into the aside's name.
std::string fileIdDigits(const fs::path& path) {
    std::uint64_t id = 0;
#if defined(_WIN32)
    const HANDLE file = CreateFileW(path.wstring().c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    if (file != INVALID_HANDLE_VALUE) {
        GetFileInformationByHandle(file, &info);
        CloseHandle(file);
    }
    id = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
#else
    struct stat info {};
    ::lstat(path.c_str(), &info);
    id = static_cast<std::uint64_t>(info.st_ino);
#endif
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(id));
    return digits;
}

std::string withFileId(std::string text, const std::string& digits) {
    const auto at = text.find("{id}");
    if (at != std::string::npos) text.replace(at, 4, digits);
    return text;
}
using test::PrintTo;

class InterruptedMoves : public ConfigDurability,
                         public ::testing::WithParamInterface<AsideCase> {};

// The next start finishes the move: the file goes back when nothing took its place (and is
// then read like any file), or becomes the backup; none is left to pile up.
TEST_P(InterruptedMoves, TheNextStartFinishesTheMove) {
    const AsideCase& c = GetParam();
    fs::remove(kFile);
    if (c.file) writeBytes(kFile, *c.file);
    if (c.backup) writeBytes(kBackup, *c.backup);
    std::vector<fs::path> paths;
    for (const SetAside& aside : c.asides) {
        const fs::path planted = fs::path("config") / "planted";
        if (aside.content)
            writeBytes(planted, *aside.content);
        else
            makeSparse(planted, kHuge);
        // The user's file the move was meant for, held by no one now.
        const fs::path meant = fs::path("config") / "meant";
        writeBytes(meant, "");
        const std::string digits = fileIdDigits(aside.meantForAnother ? meant : planted);
        const fs::path path = fs::path("config") / withFileId(withPid(aside.name), digits);
        fs::rename(planted, path);
        fs::remove(meant);
        fs::last_write_time(
            path, fs::file_time_type::clock::now() - std::chrono::seconds(aside.ageSeconds));
        if (aside.otherUsers) {
            giveToAnotherUser(path);
            if (IsSkipped() || HasFatalFailure()) return;
        }
        if (aside.secondName) fs::create_hard_link(path, "victim.cfg");
        paths.push_back(path);
    }
    const fs::path& last = paths.back();
    const std::string identity = fileIdentity(last);
    const std::string firstIdentity = fileIdentity(paths.front());
    const std::optional<std::string> bytes = readSmall(last);

    const json document = runConfigurationStep();

    switch (c.outcome) {
        case AsideAfter::Backup:
            EXPECT_EQ(fileIdentity(kBackup), identity) << "not the file set aside";
            EXPECT_EQ(readSmall(kBackup), bytes);
            break;
        case AsideAfter::File:
            EXPECT_EQ(document["Mirrel percentage"], 0.5);
            EXPECT_EQ(readBytes(kFile), platformText(kUserLayout));
            EXPECT_FALSE(fs::exists(kBackup));
            break;
        case AsideAfter::Stays:
            EXPECT_EQ(fileIdentity(last), identity);
            EXPECT_FALSE(fs::exists(kBackup));
            break;
        case AsideAfter::Removed:
            // Its number may be the next file's by now: told by its bytes.
            EXPECT_NE(readSmall(kBackup), bytes);
            EXPECT_NE(readSmall(kFile), bytes);
            // An older one that is the user's own file becomes the backup all the same.
            if (paths.size() > 1 && !c.asides.front().meantForAnother) {
                EXPECT_EQ(fileIdentity(kBackup), firstIdentity);
            }
            break;
    }
    if (c.backup) {
        EXPECT_EQ(readBytes(kBackup), c.backup) << "the backup made before was replaced";
    }
    if (c.outcome != AsideAfter::Stays) {
        for (const fs::path& path : paths) EXPECT_FALSE(fs::exists(path)) << path;
    }
    if (c.file == std::string(kUserFile)) {
        EXPECT_EQ(readBytes(kFile), platformText(kUserLayout));
    }
}

const std::string kEnded = "MirrelGorvan.cfg.999999996.0123456789abcdef.{id}.aside";
const std::string kEndedToo = "MirrelGorvan.cfg.999999992.fedcba9876543210.{id}.aside";

INSTANTIATE_TEST_SUITE_P(
    Asides, InterruptedMoves,
    ::testing::Values(
        // The usual case: killed with no file at the name. Back it goes, and on to the backup
        // as the file over the size limit it is.
        AsideCase{"HugeFileAlone", std::nullopt, {{kEnded, std::nullopt}}, AsideAfter::Backup},
        AsideCase{"UsableFileAlone", std::nullopt, {{kEnded, kUserFile}}, AsideAfter::File},
        // Another game wrote a file meanwhile: the move goes on to the backup.
        AsideCase{
            "HugeFileBesideANewFile", kUserFile, {{kEnded, std::nullopt}}, AsideAfter::Backup},
        // Two left by earlier crashes: the newer one is kept.
        AsideCase{"TwoTheNewerIsKept",
                  std::nullopt,
                  {{kEndedToo, "older", 120}, {kEnded, std::nullopt, 60}},
                  AsideAfter::Backup},
        AsideCase{"TwoBesideAFileTheNewerIsKept",
                  kUserFile,
                  {{kEnded, std::nullopt, 60}, {kEndedToo, "newer", 10}},
                  AsideAfter::Backup},
        // Not provably a finished process's file of this user's: left alone.
        AsideCase{"OfALiveProcess",
                  kUserFile,
                  {{"MirrelGorvan.cfg.{pid}.0123456789abcdef.{id}.aside", std::nullopt}},
                  AsideAfter::Stays},
        AsideCase{"AnotherUsers", kUserFile, {{kEnded, std::nullopt, 60, true}}, AsideAfter::Stays},
        AsideCase{"WithASecondName",
                  std::nullopt,
                  {{kEnded, kUserFile, 60, false, true}},
                  AsideAfter::Stays},
        // A crowd of games: the move meant for the user's file took another game's new one,
        // and a newer one took the name before it could go back. It never takes the backup,
        // which holds the user's original.
        AsideCase{"AnotherGamesFileBesideTheBackup",
                  test::kDefaultsLayout,
                  {{kEnded, kAnotherGames, 60, false, false, true}},
                  AsideAfter::Removed,
                  "the user's original"},
        AsideCase{"AnotherGamesFileBesideANewFile",
                  kUserFile,
                  {{kEnded, kAnotherGames, 60, false, false, true}},
                  AsideAfter::Removed},
        // Newer than the user's file set aside beside it: the user's file is the backup.
        AsideCase{"AnotherGamesFileNewerThanTheUsers",
                  kUserFile,
                  {{kEndedToo, std::nullopt, 120}, {kEnded, kAnotherGames, 10, false, false, true}},
                  AsideAfter::Removed},
        // With nothing at the name it is the newest file there was: it goes back.
        AsideCase{"AnotherGamesFileAlone",
                  std::nullopt,
                  {{kEnded, kUserFile, 60, false, false, true}},
                  AsideAfter::File}),
    test::caseName);

// An InputFile holds the file it opened; when another file has taken that name meanwhile, a
// move must take neither file to the backup and leave nothing aside. (The opened file is
// moved away first: Windows renames nothing over a file that is open.)
TEST_F(ConfigDurability, AMoveOfAFileReplacedMeanwhileIsRefused) {
    writeBytes(kFile, "the file that was opened");
    host::InputFile opened(kFile.string());
    ASSERT_EQ(opened.state(), host::FileState::Regular);
    fs::rename(kFile, fs::path("config") / "earlier");
    const fs::path newer = fs::path("config") / "newer";
    writeBytes(newer, kUserFile);
    fs::rename(newer, kFile);

    EXPECT_FALSE(opened.moveTo(kBackup.string()));

    EXPECT_EQ(readBytes(kFile), kUserFile);
    EXPECT_EQ(readBytes(fs::path("config") / "earlier"), "the file that was opened");
    EXPECT_FALSE(fs::exists(kBackup));
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator("config"))
        entries.push_back(entry.path().filename().string());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"MirrelGorvan.cfg", "earlier"}));
}

// Between a move's two renames another game writes its file at the name, and the second
// rename fails (a folder took the backup's name): the file set aside must not go back over
// the other game's, and stays aside for a later start to finish.
TEST_F(ConfigDurability, AFailedMoveNeverGoesBackOverANewerFile) {
    writeBytes(kFile, "the file that was opened");
    host::InputFile opened(kFile.string());
    ASSERT_EQ(opened.state(), host::FileState::Regular);
    host::setReplaceSeamForTesting(
        [](host::ReplaceStep step, const std::string&, const std::string& destination) {
            if (step != host::ReplaceStep::SetAside) return;
            writeBytes(kFile, kUserFile);
            fs::create_directory(destination);
            writeBytes(fs::path(destination) / "inside", "a folder's file");
        });

    EXPECT_FALSE(opened.moveTo(kBackup.string()));

    EXPECT_EQ(readBytes(kFile), kUserFile);
    EXPECT_EQ(readBytes(kBackup / "inside"), "a folder's file");
    std::vector<std::string> asides;
    for (const auto& entry : fs::directory_iterator("config")) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".aside")) asides.push_back(name);
    }
    ASSERT_EQ(asides.size(), 1u);
    EXPECT_EQ(readBytes(fs::path("config") / asides[0]), "the file that was opened");
}

// What a crowd of games does to a move: another game has already made the opened file the
// backup and written its defaults, so the rename takes those; a third game writes its file
// before they can go back. The other game's file must go, and the backup stay the user's,
// now and at the next start.
TEST_F(ConfigDurability, AMoveThatTookAnotherGamesFileLeavesTheBackupAlone) {
    writeBytes(kFile, "the user's original");
    {
        host::InputFile opened(kFile.string());
        ASSERT_EQ(opened.state(), host::FileState::Regular);
        fs::rename(kFile, kBackup);
        writeBytes(kFile, kAnotherGames);
        host::setReplaceSeamForTesting(
            [](host::ReplaceStep step, const std::string&, const std::string&) {
                if (step == host::ReplaceStep::SetAside) writeBytes(kFile, kUserFile);
            });

        EXPECT_FALSE(opened.moveTo(kBackup.string()));
        host::setReplaceSeamForTesting(nullptr);
    }

    EXPECT_EQ(readBytes(kBackup), "the user's original");
    EXPECT_EQ(readBytes(kFile), kUserFile);
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator("config"))
        entries.push_back(entry.path().filename().string());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"MirrelGorvan.cfg", "MirrelGorvan.cfg.bak"}));
}

// Copying, comparing and serialising a document recurse once per level; the thread that
// loads the library may have as little as 1 MiB of stack (the Windows default).
// Sanitizers pad every frame several times over (190 levels fit in 1 MiB under ASan where
// 1,051 do without), so there the stack grows with them.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MIRREL_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(MIRREL_ASAN)
constexpr std::size_t kStackScale = 8;
#else
constexpr std::size_t kStackScale = 1;
#endif

void runOnSmallStack(void (*body)()) {
    constexpr std::size_t kStack = 1024 * 1024 * kStackScale;
#if defined(_WIN32)
    const HANDLE thread = CreateThread(
        nullptr, kStack,
        [](void* f) -> DWORD {
            reinterpret_cast<void (*)()>(f)();
            return 0;
        },
        reinterpret_cast<void*>(body), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
#else
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kStack);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* f) -> void* {
                      reinterpret_cast<void (*)()>(f)();
                      return nullptr;
                  },
                  reinterpret_cast<void*>(body)),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
#endif
}

std::string deepest;
json deepestDocument;

TEST_F(ConfigDurability, TheDeepestUsableFileLoadsOnASmallStack) {
    // kMaxConfigNesting levels in all: the object at the top and arrays below it.
    deepest = "{\"Mirrel percentage\": 0.5, \"x\": " + std::string(kMaxConfigNesting - 1, '[') +
              std::string(kMaxConfigNesting - 1, ']') + "}";
    writeBytes(kFile, deepest);
    runOnSmallStack([] {
        deepestDocument = runConfigurationStep();
        // What the library does with the deepest document it may be handed.
        const json parsed = json::parse(deepest);
        json copy = parsed;
        if (copy != parsed || copy.dump(4).empty()) deepestDocument = nullptr;
    });
    EXPECT_EQ(deepestDocument["Mirrel percentage"], 0.5);
    EXPECT_EQ(
        readBytes(kFile),
        platformText("{\n    \"Gorvan percentage\": 1.25,\n    \"Mirrel percentage\": 0.5\n}"));
}

#if !defined(_WIN32)
// The file holds the user's values: as they wrote them, or rewritten in the layout.
bool holdsUserValues(const std::optional<std::string>& bytes) {
    return bytes == std::string(kUserFile) || bytes == platformText(kUserLayout);
}

// Runs the start-up step in a child; its exit status says whether it returned the user's
// values.
pid_t startGame(int startSignal) {
    const pid_t child = fork();
    if (child == 0) {
        char go;
        if (startSignal >= 0 && read(startSignal, &go, 1) != 1) _exit(3);
        const json document = runConfigurationStep();
        _exit(document["Mirrel percentage"] == 0.5 && document["Gorvan percentage"] == 2.0 ? 0 : 1);
    }
    return child;
}

TEST_F(ConfigDurability, TwoGamesStartingAtOnceKeepTheUserValues) {
    for (int round = 0; round < 40; ++round) {
        writeBytes(kFile, kUserFile);
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        const pid_t first = startGame(gate[0]);
        const pid_t second = startGame(gate[0]);
        close(gate[0]);
        // Both wait on the gate, so they start as close together as the system allows.
        ASSERT_EQ(write(gate[1], "gg", 2), 2);
        close(gate[1]);
        for (const pid_t game : {first, second}) {
            int status = 0;
            waitpid(game, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "round " << round << ": a game did not get the user's values";
        }
        ASSERT_EQ(readBytes(kFile), kUserLayout) << "round " << round;
        ASSERT_FALSE(fs::exists(kBackup)) << "round " << round;
        ASSERT_TRUE(temporaryFiles().empty()) << "round " << round;
    }
}

TEST_F(ConfigDurability, AKillAtAnyMomentLeavesTheUserValues) {
    std::mt19937 random(20261215);
    std::uniform_int_distribution<int> delayMicroseconds(0, 4000);
    for (int round = 0; round < 120; ++round) {
        writeBytes(kFile, kUserFile);
        const pid_t game = startGame(-1);
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
        kill(game, SIGKILL);
        waitpid(game, nullptr, 0);
        ASSERT_TRUE(holdsUserValues(readBytes(kFile))) << "round " << round;
    }
    // The next start finds the user's values and clears what the killed games left.
    EXPECT_EQ(runConfigurationStep()["Mirrel percentage"], 0.5);
    EXPECT_EQ(readBytes(kFile), kUserLayout);
    EXPECT_TRUE(temporaryFiles().empty());
    EXPECT_FALSE(fs::exists(kBackup));
}

// Twelve games at once on a file larger than the module reads, then one more, as a player
// starts again. Each game's move is slowed before and between its renames, as Wine's file
// calls are, so that one can take another game's new file and find a newer one at the name
// when it would put it back. No round may lose the user's original.
TEST_F(ConfigDurability, ACrowdOfGamesOnAHugeFileNeverLosesTheOriginal) {
    constexpr int kGames = 12;
    const std::string original = std::string(kUserFile) + std::string(2 * 1024 * 1024, ' ');
    for (int round = 0; round < 60; ++round) {
        fs::remove_all("config");
        fs::create_directory("config");
        writeBytes(kFile, original);
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        std::vector<pid_t> games;
        for (int game = 0; game < kGames; ++game) {
            const pid_t child = fork();
            if (child == 0) {
                close(gate[1]);
                char go;
                if (read(gate[0], &go, 1) != 1) _exit(3);
                static std::mt19937 random;
                random.seed(static_cast<std::uint32_t>(round * kGames + game));
                host::setReplaceSeamForTesting([](host::ReplaceStep step, const std::string&,
                                                  const std::string&) {
                    if (step != host::ReplaceStep::Moving && step != host::ReplaceStep::SetAside)
                        return;
                    std::this_thread::sleep_for(std::chrono::microseconds(
                        std::uniform_int_distribution<int>(0, 3000)(random)));
                });
                runConfigurationStep();
                _exit(0);
            }
            games.push_back(child);
        }
        close(gate[0]);
        ASSERT_EQ(write(gate[1], std::string(kGames, 'g').data(), kGames), kGames);
        close(gate[1]);
        for (const pid_t game : games) {
            int status = 0;
            waitpid(game, &status, 0);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
        }
        bool kept = false;
        for (const auto& entry : fs::directory_iterator("config"))
            kept = kept || readBytes(entry.path()) == original;
        ASSERT_TRUE(kept) << "round " << round << ": the crowd lost the user's original";

        runConfigurationStep();
        ASSERT_TRUE(readBytes(kBackup) == original)
            << "round " << round << ": the backup is not the user's original";
        EXPECT_EQ(readBytes(kFile), test::kDefaultsLayout) << "round " << round;
        std::vector<std::string> entries;
        for (const auto& entry : fs::directory_iterator("config"))
            entries.push_back(entry.path().filename().string());
        std::sort(entries.begin(), entries.end());
        ASSERT_EQ(entries, (std::vector<std::string>{"MirrelGorvan.cfg", "MirrelGorvan.cfg.bak"}))
            << "round " << round;
    }
}

// The moment a kill does the most harm: the new file written, not yet renamed.
TEST_F(ConfigDurability, AKillBeforeTheRenameLeavesTheOldFile) {
    const pid_t game = fork();
    if (game == 0) {
        host::setReplaceSeamForTesting(
            [](host::ReplaceStep step, const std::string&, const std::string&) {
                if (step == host::ReplaceStep::Flushed) raise(SIGKILL);
            });
        runConfigurationStep();
        _exit(0);
    }
    int status = 0;
    waitpid(game, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(readBytes(kFile), kUserFile);
    const std::vector<std::string> left = temporaryFiles();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(isTemporaryNameOf(left[0], static_cast<std::uint64_t>(game))) << left[0];
    runConfigurationStep();
    EXPECT_EQ(readBytes(kFile), kUserLayout);
    EXPECT_TRUE(temporaryFiles().empty());
}

// The moment a kill leaves a move half done: the huge file set aside, not yet the backup.
TEST_F(ConfigDurability, AKillBetweenTheRenamesOfAMoveLosesNothing) {
    fs::remove(kFile);
    makeSparse(kFile, kHuge);
    const std::string identity = fileIdentity(kFile);
    const pid_t game = fork();
    if (game == 0) {
        host::setReplaceSeamForTesting(
            [](host::ReplaceStep step, const std::string&, const std::string&) {
                if (step == host::ReplaceStep::SetAside) raise(SIGKILL);
            });
        runConfigurationStep();
        _exit(0);
    }
    int status = 0;
    waitpid(game, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_FALSE(fs::exists(kFile));

    runConfigurationStep();
    EXPECT_EQ(fileIdentity(kBackup), identity);
    EXPECT_EQ(readBytes(kFile), test::kDefaultsLayout);
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator("config"))
        entries.push_back(entry.path().filename().string());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"MirrelGorvan.cfg", "MirrelGorvan.cfg.bak"}));
}

struct ModeCase {
    const char* name;
    const char* content;
    fs::perms mode;
};

class KeptPermissions : public ConfigDurability, public ::testing::WithParamInterface<ModeCase> {};

// A new file would get 0666 less the umask; the user's own bits must survive the rewrite,
// and the backup of a damaged file is no more readable than the file was.
TEST_P(KeptPermissions, TheRewrittenFileAndTheBackupKeepTheFileBits) {
    const ModeCase& c = GetParam();
    const mode_t previousMask = umask(022);
    writeBytes(kFile, c.content);
    fs::permissions(kFile, c.mode);
    runConfigurationStep();
    umask(previousMask);
    EXPECT_EQ(fs::status(kFile).permissions(), c.mode);
    if (fs::exists(kBackup)) {
        EXPECT_EQ(fs::status(kBackup).permissions(), c.mode);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, KeptPermissions,
    ::testing::Values(
        ModeCase{"OwnerOnly", kUserFile, fs::perms::owner_read | fs::perms::owner_write},
        ModeCase{"GroupWritable", kUserFile,
                 fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                     fs::perms::group_write},
        ModeCase{"DamagedOwnerOnly", "{,}", fs::perms::owner_read | fs::perms::owner_write}),
    test::caseName);
#endif

}  // namespace
}  // namespace mirrel

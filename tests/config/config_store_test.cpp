/*
 * Runs the configuration store against real files in scratch directories and compares both the
 * returned document and the bytes left on disk. A table of cases drives the load test: each case
 * prepares a path, loads through a platform-specific helper that can take away access to the file,
 * then checks the document, the file, its .bak copy and leftover temporary files. A second table
 * does the same for saving over an earlier file. Paths are relative, so a test needs its scratch
 * directory before it touches the file system. Helpers and expected texts are shared between the
 * tables, so changing a default value changes many expectations.
 */
#include "config/config_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "defaults_layout.h"
#include "json_identical.h"
#include "tests/support/case_names.h"
#include "tests/support/scratch_directory.h"
#include "tests/support/text_mode.h"

#if defined(_WIN32)
#include <windows.h>

#include <fstream>
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace mirrel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::identicalJson;
using test::platformText;
using test::PrintTo;
using test::readBytes;
using test::writeBytes;

// The two values differ from each other and from the 0.5 used in the cases, so a result shows
// whether a number came from the file or was filled in, and under which key.
const json kDefaults = {{"Mirrel percentage", 0.75}, {"Gorvan percentage", 1.25}};
constexpr const char* kName = "MirrelGorvan";

// The inner text gets depth brackets on each side, so nested(2, "1") is [[1]]. The object around
// it in the cases adds one more level: nested(511, "1") makes 512 levels in all and is still
// accepted, nested(512, "1") makes 513 and is not.
std::string nested(std::size_t depth, const std::string& inner) {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

// Says what stands at the path before the load. Nothing also leaves the config folder out, while
// FolderOnly creates it empty. The read-only and unreadable files are first written normally;
// loadWithSetup restricts them afterwards, since the test could not fill them once they are closed
// to it.
enum class Setup {
    Nothing,
    FolderOnly,
    File,
    ReadOnlyFile,
    UnreadableFile,
    DirectoryAsFile,
    Fifo,          // POSIX only
    LinkToDevice,  // POSIX only: a link to /dev/zero
    LinkToFile,    // POSIX only: the file is a link to a file elsewhere in the folder
};
// Written compares the file with the case's layout and Untouched compares it with the original
// content. NotAFile looks only at the kind of entry at the path, without following links, so it
// also fits a link to an ordinary file.
enum class Outcome { Written, Untouched, NotAFile };

// One row of the load table. The layout matters only for Outcome::Written, which is why other rows
// leave it empty. The backup is compared in each case whatever the outcome, so a row that omits it
// states that no copy may appear.
struct StoreCase {
    const char* name;
    Setup setup;
    bool inConfigFolder;
    std::string content;
    const char* expectedDocument;
    Outcome outcome;
    std::string layout;                                // what is written, with LF line ends
    std::optional<std::string> backup = std::nullopt;  // the copy kept of an unusable file
};

const std::string kDefaultsLayout = test::kDefaultsLayout;
// The expected text has sorted keys, four spaces of indentation and no line end after the closing
// brace. The Gorvan value is the default, because the files that lead to this layout either lack
// that key or hold the same 1.25.
const std::string kMirrelHalfLayout =
    "{\n    \"Gorvan percentage\": 1.25,\n    \"Mirrel percentage\": 0.5\n}";
constexpr const char* kDefaultsDocument =
    R"({"Gorvan percentage": 1.25, "Mirrel percentage": 0.75})";
constexpr const char* kMirrelHalfDocument =
    R"({"Gorvan percentage": 1.25, "Mirrel percentage": 0.5})";

// The result is relative and follows the process's current directory, as do the bare "config"
// paths in the tests. For a file outside the folder parent_path() is empty, which the directory
// scan in the load test has to replace by ".".
fs::path filePath(bool inConfigFolder) {
    return inConfigFolder ? fs::path("config") / "MirrelGorvan.cfg" : fs::path("MirrelGorvan.cfg");
}

#if !defined(_WIN32)
// Root writes through any permission bits, so a read-only file only stays read-only for an
// ordinary user: the load runs in a child that gives up root, and hands its result back.
json loadAsUnprivilegedUser(const fs::path& scratch, bool inConfigFolder) {
    // Sets mode 0755 while the process still has its rights. Once the child has given the folder
    // to the unprivileged user, that user may create and rename entries in it. A read-only file
    // could then be replaced by a rename, so an untouched file shows that the store held back, not
    // that the folder stopped it.
    fs::permissions(scratch, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    // The child's memory is its own after the fork, so the document comes back as JSON text
    // through this pipe.
    int channel[2];
    if (pipe(channel) != 0) throw std::runtime_error("pipe");
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        // The chown calls below have to come before the ids change, because an ordinary user may
        // not give files away. The exit codes tell the failures apart: 5 for ownership, 3 for the
        // ids, 4 for an incomplete write.
        constexpr uid_t kNobody = 65534;
        // The folders become the user's own, as a game's folders are; only the file is not.
        if (chown(scratch.c_str(), kNobody, kNobody) != 0 ||
            (fs::exists("config") && chown("config", kNobody, kNobody) != 0))
            _exit(5);
        // The group goes first: once the user id is dropped, the process no longer has the right
        // to change its group. Setting the real, effective and saved ids together leaves no saved
        // root id to return to.
        if (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0)
            _exit(3);
        const std::string result = loadConfig(kName, kDefaults, inConfigFolder).dump();
        const ssize_t written = write(channel[1], result.data(), result.size());
        // Leaving with _exit skips exit handlers and the flushing of stdio buffers copied from the
        // parent. Returning instead would let the child carry on with the test and clean up the
        // scratch directory the parent still needs.
        _exit(written == static_cast<ssize_t>(result.size()) ? 0 : 4);
    }
    // The parent has to close its own copy of the write end before reading. While any write end
    // stays open, read never reports the end of the data and the loop below would wait forever.
    close(channel[1]);
    // Reads until the end of the pipe, however the data is split. A typical result, {"Gorvan
    // percentage":1.25,"Mirrel percentage":0.5}, is 50 bytes and fits in one buffer.
    std::string received;
    char buffer[256];
    ssize_t n;
    while ((n = read(channel[0], buffer, sizeof buffer)) > 0) received.append(buffer, n);
    close(channel[0]);
    int status = 0;
    // Waiting comes after the pipe is drained, so a child blocked on a full pipe could not hold up
    // both sides. The message below carries the raw wait status, not the exit code: on Linux exit
    // code 3 shows as 768.
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("unprivileged load failed, status " + std::to_string(status));
    return json::parse(received);
}
#endif

#if defined(_WIN32)
// Wine running as root writes through the read-only attribute as well. Where the attribute
// does not keep writers out, a handle that shares the file for reading only does, which
// is what the store meets when another program holds the file that way. A handle that
// shares nothing keeps readers out as well.
json loadWhileHeld(const fs::path& file, bool inConfigFolder, DWORD shareMode) {
    // The handle is opened before the load and kept through it, so the store meets the conflict at
    // its own opens. FILE_SHARE_READ lets it read but not write; 0 refuses both. OPEN_EXISTING
    // means the case must have written the file already.
    const std::string path = file.string();
    HANDLE lock = CreateFileA(path.c_str(), GENERIC_READ, shareMode, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (lock == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot lock " + path);
    const json document = loadConfig(kName, kDefaults, inConfigFolder);
    // The handle has to be closed before returning, since the test reads the file afterwards and a
    // handle that shares nothing would refuse that too.
    CloseHandle(lock);
    return document;
}

// The unnamed scratch parameter keeps the signature the same as on other platforms, so the test
// calls this without a condition of its own.
json loadWithSetup(Setup setup, const fs::path& file, const fs::path&, bool inConfigFolder) {
    if (setup == Setup::ReadOnlyFile) return loadWhileHeld(file, inConfigFolder, FILE_SHARE_READ);
    if (setup == Setup::UnreadableFile) return loadWhileHeld(file, inConfigFolder, 0);
    return loadConfig(kName, kDefaults, inConfigFolder);
}
#else
// Only the two restricted setups change permissions and may need the child process. Other setups
// load directly, even when the tests run as root.
json loadWithSetup(Setup setup, const fs::path& file, const fs::path& scratch,
                   bool inConfigFolder) {
    switch (setup) {
        case Setup::ReadOnlyFile:
            // The bits cover owner, group and others alike. Run by an ordinary user, the owner
            // bits decide; run as root, the child is neither the file's owner nor in its usual
            // group, and the bits for others decide.
            fs::permissions(file,
                            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
            break;
        case Setup::UnreadableFile:
            fs::permissions(
                file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write);
            break;
        default:
            return loadConfig(kName, kDefaults, inConfigFolder);
    }
    // An ordinary user is already bound by the permission bits and could not run the chown calls,
    // so the load stays in this process.
    if (geteuid() == 0) return loadAsUnprivilegedUser(scratch, inConfigFolder);
    return loadConfig(kName, kDefaults, inConfigFolder);
}
#endif

// Googletest builds a new fixture object for each case, so the scratch directory exists before the
// body runs and no case sees another's files.
class ConfigStoreFiles : public ::testing::TestWithParam<StoreCase> {
  protected:
    test::ScratchDirectory scratch_;
};

TEST_P(ConfigStoreFiles, LoadsReconcilesAndRewrites) {
    const StoreCase& c = GetParam();
    const fs::path file = filePath(c.inConfigFolder);
    // The folder is made for FolderOnly as well. With Setup::Nothing it stays missing, so the
    // store has to create it for the file to be written.
    if (c.setup != Setup::Nothing && c.inConfigFolder) fs::create_directory("config");
    switch (c.setup) {
        case Setup::File:
        case Setup::ReadOnlyFile:
        case Setup::UnreadableFile:
            writeBytes(file, c.content);
            break;
        case Setup::DirectoryAsFile:
            fs::create_directory(file);
            break;
#if !defined(_WIN32)
        case Setup::Fifo:
            // Opening a FIFO for reading normally blocks until a writer comes, and none does here:
            // a store that simply opened the path would hang the test.
            ASSERT_EQ(mkfifo(file.c_str(), 0666), 0);
            break;
        case Setup::LinkToDevice:
            // /dev/zero never reaches an end, so reading it whole would not finish.
            fs::create_symlink("/dev/zero", file);
            break;
        case Setup::LinkToFile:
            writeBytes(file.parent_path() / "elsewhere.json", c.content);
            // A relative link target is resolved from the link's own folder, so this points to
            // config/elsewhere.json and not to a file in the current directory.
            fs::create_symlink("elsewhere.json", file);
            break;
#endif
        default:
            break;
    }

    const json document = loadWithSetup(c.setup, file, scratch_.path(), c.inConfigFolder);

    EXPECT_TRUE(identicalJson(document, json::parse(c.expectedDocument)));
    switch (c.outcome) {
        case Outcome::Written:
            EXPECT_EQ(readBytes(file), platformText(c.layout));
            break;
        case Outcome::Untouched:
            EXPECT_EQ(readBytes(file), c.content);
            break;
        case Outcome::NotAFile:
            // symlink_status looks at the link itself, so a link that was replaced by a regular
            // file fails here. A missing path is not a regular file either, hence the second
            // check.
            EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(file)));
            EXPECT_TRUE(fs::exists(fs::symlink_status(file)));
            break;
    }
    const fs::path backup = file.string() + ".bak";
    EXPECT_EQ(readBytes(backup), c.backup);
    // The content may be read through the link, as the expected document shows, but neither the
    // link nor its target may change.
    if (c.setup == Setup::LinkToFile) {
        EXPECT_TRUE(fs::is_symlink(file)) << "the link was replaced by a file";
        EXPECT_EQ(readBytes(file.parent_path() / "elsewhere.json"), c.content);
    }
    // Nothing of the temporary files is left behind.
    for (const auto& entry :
         fs::directory_iterator(file.parent_path().empty() ? "." : file.parent_path())) {
        const std::string entryName = entry.path().filename().string();
        EXPECT_FALSE(entryName.ends_with(".tmp")) << entryName;
    }
    if (!c.inConfigFolder) {
        EXPECT_FALSE(fs::exists("config"));
    }
}

// The text {"Mirrel percentage": 0.5} is 26 bytes. Padding it with kMaxConfigBytes - 26 spaces
// reaches the limit exactly; - 25 goes one byte over. Content with a NUL needs an explicit length,
// or the string would end there: 26 + 1 + 10 for USER NOTES is 37. A hex escape takes in all hex
// digits after it, so text following \x1A must not start with a digit or a letter from A to F.
// Rows that expect a copy repeat the content byte for byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigStoreFiles,
    ::testing::Values(
        StoreCase{"NoFolder", Setup::Nothing, true, "", kDefaultsDocument, Outcome::Written,
                  kDefaultsLayout},
        StoreCase{"NoFile", Setup::FolderOnly, true, "", kDefaultsDocument, Outcome::Written,
                  kDefaultsLayout},
        StoreCase{"DefaultsAlone", Setup::File, true, platformText(kDefaultsLayout),
                  kDefaultsDocument, Outcome::Written, kDefaultsLayout},
        StoreCase{"IntegerKeptMissingKeyAdded", Setup::File, true,
                  "{\n  \"Mirrel percentage\": 1\n}\n",
                  R"({"Gorvan percentage": 1.25, "Mirrel percentage": 1})", Outcome::Written,
                  "{\n    \"Gorvan percentage\": 1.25,\n    \"Mirrel percentage\": 1\n}"},
        StoreCase{"ExtraKeysOtherOrderAllOnOneLine", Setup::File, true,
                  R"({"zeta": true, "Mirrel percentage": 0.5,"Gorvan percentage":2.0, "A": [1]})",
                  R"({"Gorvan percentage": 2.0, "Mirrel percentage": 0.5})", Outcome::Written,
                  "{\n    \"Gorvan percentage\": 2.0,\n    \"Mirrel percentage\": 0.5\n}"},
        StoreCase{
            "OtherIndentationAndCrLf", Setup::File, true,
            "{\r\n\t\"Mirrel percentage\" :\t0.5 ,\r\n\t\t\"Gorvan percentage\": 1.25\r\n}\r\n",
            kMirrelHalfDocument, Outcome::Written, kMirrelHalfLayout},
        StoreCase{"EmptyFile", Setup::File, true, "", kDefaultsDocument, Outcome::Written,
                  kDefaultsLayout},
        StoreCase{"TrailingCommaKeptAside", Setup::File, true,
                  "{\n    \"Mirrel percentage\": 0.5,\n}", kDefaultsDocument, Outcome::Written,
                  kDefaultsLayout, "{\n    \"Mirrel percentage\": 0.5,\n}"},
        StoreCase{"CommentKeptAside", Setup::File, true,
                  "{\n    /* smaller */ \"Mirrel percentage\": 0.5\r\n}", kDefaultsDocument,
                  Outcome::Written, kDefaultsLayout,
                  "{\n    /* smaller */ \"Mirrel percentage\": 0.5\r\n}"},
        StoreCase{"NullKeptAside", Setup::File, true, "null\n", kDefaultsDocument, Outcome::Written,
                  kDefaultsLayout, "null\n"},
        StoreCase{"NumeralsRunTogetherAcrossLines", Setup::File, true,
                  "{\"Mirrel percentage\": 0.7\n5, \"Gorvan percentage\": 1\n2}",
                  R"({"Gorvan percentage": 12, "Mirrel percentage": 0.75})", Outcome::Written,
                  "{\n    \"Gorvan percentage\": 12,\n    \"Mirrel percentage\": 0.75\n}"},
        StoreCase{"LineEndInsideKeyDisappears", Setup::File, true, "{\"Mirrel per\ncentage\": 0.5}",
                  kMirrelHalfDocument, Outcome::Written, kMirrelHalfLayout},
        StoreCase{"ByteOrderMarkAcceptedAndDropped", Setup::File, true,
                  "\xEF\xBB\xBF{\"Mirrel percentage\": 0.5}", kMirrelHalfDocument, Outcome::Written,
                  kMirrelHalfLayout},
        StoreCase{"InvalidUtf8", Setup::File, true, "{\"Mirrel percentage\": 0.5, \"x\": \"\xff\"}",
                  kDefaultsDocument, Outcome::Written, kDefaultsLayout,
                  "{\"Mirrel percentage\": 0.5, \"x\": \"\xff\"}"},
        StoreCase{"VeryDeepNesting", Setup::File, true,
                  "{\"Mirrel percentage\": " + nested(100000, "") + "}", kDefaultsDocument,
                  Outcome::Written, kDefaultsLayout,
                  "{\"Mirrel percentage\": " + nested(100000, "") + "}"},
        StoreCase{"NestingAtTheBoundKept", Setup::File, true,
                  "{\"Mirrel percentage\": 0.5, \"x\": " + nested(511, "1") + "}",
                  kMirrelHalfDocument, Outcome::Written, kMirrelHalfLayout},
        StoreCase{"NestingOneBeyondTheBoundUnusable", Setup::File, true,
                  "{\"Mirrel percentage\": 0.5, \"x\": " + nested(512, "1") + "}",
                  kDefaultsDocument, Outcome::Written, kDefaultsLayout,
                  "{\"Mirrel percentage\": 0.5, \"x\": " + nested(512, "1") + "}"},
        // The parser stops at a NUL: what it never read is kept, as text after the end is.
        StoreCase{"TextAfterANulKeptAside", Setup::File, true,
                  std::string("{\"Mirrel percentage\": 0.5}\0USER NOTES", 37), kDefaultsDocument,
                  Outcome::Written, kDefaultsLayout,
                  std::string("{\"Mirrel percentage\": 0.5}\0USER NOTES", 37)},
        StoreCase{"TextAfterASpaceKeptAside", Setup::File, true,
                  "{\"Mirrel percentage\": 0.5} USER NOTES", kDefaultsDocument, Outcome::Written,
                  kDefaultsLayout, "{\"Mirrel percentage\": 0.5} USER NOTES"},
        StoreCase{"BracketsAfterANulKeptAside", Setup::File, true,
                  std::string("{\"Mirrel percentage\": 0.5}\0", 27) + std::string(600, '['),
                  kDefaultsDocument, Outcome::Written, kDefaultsLayout,
                  std::string("{\"Mirrel percentage\": 0.5}\0", 27) + std::string(600, '[')},
        StoreCase{"NulAtTheEndLosesNothing", Setup::File, true,
                  std::string("{\"Mirrel percentage\": 0.5}\n\0", 28), kMirrelHalfDocument,
                  Outcome::Written, kMirrelHalfLayout},
        // Line ends after a NUL are dropped, a CR LF as much as an LF, on every platform.
        StoreCase{"LineEndsAfterANulLoseNothing", Setup::File, true,
                  std::string("{\"Mirrel percentage\": 0.5}\0", 27) + "\r\n\n\r\n",
                  kMirrelHalfDocument, Outcome::Written, kMirrelHalfLayout},
        StoreCase{"CarriageReturnAloneAfterANulKeptAside", Setup::File, true,
                  std::string("{\"Mirrel percentage\": 0.5}\0", 27) + "\r\n\r", kDefaultsDocument,
                  Outcome::Written, kDefaultsLayout,
                  std::string("{\"Mirrel percentage\": 0.5}\0", 27) + "\r\n\r"},
        // Whitespace before the NUL is still the end of the JSON text, not the file's.
        StoreCase{"TextAfterASpaceAndANulKeptAside", Setup::File, true,
                  std::string("{\"Mirrel percentage\": 0.5} \0USER NOTES", 38), kDefaultsDocument,
                  Outcome::Written, kDefaultsLayout,
                  std::string("{\"Mirrel percentage\": 0.5} \0USER NOTES", 38)},
        StoreCase{"TextAfterALineEndAndANulKeptAside", Setup::File, true,
                  std::string("{\"Mirrel percentage\": 0.5}\r\n\0USER NOTES", 39),
                  kDefaultsDocument, Outcome::Written, kDefaultsLayout,
                  std::string("{\"Mirrel percentage\": 0.5}\r\n\0USER NOTES", 39)},
        // Windows' text mode ends a file at a Ctrl-Z (`copy /a` appends one): the same rule
        // on every platform.
        StoreCase{"TextAfterACtrlZKeptAside", Setup::File, true,
                  "{\"Mirrel percentage\": 0.5}\x1AUSER NOTES", kDefaultsDocument, Outcome::Written,
                  kDefaultsLayout, "{\"Mirrel percentage\": 0.5}\x1AUSER NOTES"},
        StoreCase{"TextAfterASpaceAndACtrlZKeptAside", Setup::File, true,
                  "{\"Mirrel percentage\": 0.5} \x1A\r\nUSER NOTES\r\n", kDefaultsDocument,
                  Outcome::Written, kDefaultsLayout,
                  "{\"Mirrel percentage\": 0.5} \x1A\r\nUSER NOTES\r\n"},
        StoreCase{"CtrlZAtTheEndLosesNothing", Setup::File, true,
                  "{\"Mirrel percentage\": 0.5}\r\n\x1A", kMirrelHalfDocument, Outcome::Written,
                  kMirrelHalfLayout},
        StoreCase{"CtrlZBeforeTheLastLineEndLosesNothing", Setup::File, true,
                  "{\"Mirrel percentage\": 0.5}\x1A\r\n", kMirrelHalfDocument, Outcome::Written,
                  kMirrelHalfLayout},
        StoreCase{"LargestReadableSize", Setup::File, true,
                  "{\"Mirrel percentage\": 0.5}" + std::string(kMaxConfigBytes - 26, ' '),
                  kMirrelHalfDocument, Outcome::Written, kMirrelHalfLayout},
        StoreCase{"TooLargeKeptAside", Setup::File, true,
                  "{\"Mirrel percentage\": 0.5}" + std::string(kMaxConfigBytes - 25, ' '),
                  kDefaultsDocument, Outcome::Written, kDefaultsLayout,
                  "{\"Mirrel percentage\": 0.5}" + std::string(kMaxConfigBytes - 25, ' ')},
        StoreCase{"BracketsInsideStringsDoNotNest", Setup::File, true,
                  "{\"Mirrel percentage\": 0.5, \"x\": \"\\\"" + std::string(200, '[') + "\"}",
                  kMirrelHalfDocument, Outcome::Written, kMirrelHalfLayout},
        StoreCase{"ReadOnlyFile", Setup::ReadOnlyFile, true, "{\"Mirrel percentage\": 0.5}",
                  kMirrelHalfDocument, Outcome::Untouched, ""},
// Nothing is replaced, so nothing needs keeping.
#if defined(_WIN32)
        // Here the file is held open by another program, which nothing shows beforehand: its
        // bytes are kept before the replacement fails, and stay as they were.
        StoreCase{"ReadOnlyDamagedFileKeptAsItIs", Setup::ReadOnlyFile, true,
                  "{\"Mirrel percentage\": 0.5,}", kDefaultsDocument, Outcome::Untouched, "",
                  "{\"Mirrel percentage\": 0.5,}"},
#else
        StoreCase{"ReadOnlyDamagedFileKeptAsItIs", Setup::ReadOnlyFile, true,
                  "{\"Mirrel percentage\": 0.5,}", kDefaultsDocument, Outcome::Untouched, ""},
#endif
        StoreCase{"UnreadableFileLeftAlone", Setup::UnreadableFile, true,
                  "{\"Mirrel percentage\": 0.5}", kDefaultsDocument, Outcome::Untouched, ""},
        StoreCase{"DirectoryNamedLikeFile", Setup::DirectoryAsFile, true, "", kDefaultsDocument,
                  Outcome::NotAFile, ""},
#if !defined(_WIN32)
        StoreCase{"FifoNeverWaitedOn", Setup::Fifo, true, "", kDefaultsDocument, Outcome::NotAFile,
                  ""},
        StoreCase{"LinkToDeviceNeverRead", Setup::LinkToDevice, true, "", kDefaultsDocument,
                  Outcome::NotAFile, ""},
        StoreCase{"LinkToFileReadNeverWritten", Setup::LinkToFile, true,
                  "{\"Mirrel percentage\": 0.5}", kMirrelHalfDocument, Outcome::NotAFile, ""},
#endif
        StoreCase{"OutsideConfigFolder", Setup::File, false, "{\"Mirrel percentage\": 0.5}",
                  kMirrelHalfDocument, Outcome::Written, kMirrelHalfLayout},
        StoreCase{"OutsideConfigFolderNoFile", Setup::Nothing, false, "", kDefaultsDocument,
                  Outcome::Written, kDefaultsLayout}),
    test::caseName);

// An array is valid JSON, so it is not treated like a damaged file: no defaults, and the exception
// reaches the caller. Id 305 is the library's error for using a string key on a value that is not
// an object. A top-level null behaves differently and is covered by NullKeptAside.
TEST(ConfigStore, TopLevelNonObjectLeavesLoadAndFileAsItWas) {
    test::ScratchDirectory scratch;
    fs::create_directory("config");
    writeBytes(filePath(true), "[1, 2]");
    try {
        loadConfig(kName, kDefaults, true);
        FAIL() << "no exception";
    } catch (const json::type_error& e) {
        EXPECT_EQ(e.id, 305);
    }
    EXPECT_EQ(readBytes(filePath(true)), "[1, 2]");
}

// An empty file is enough to count as existing, as its content plays no part. The remaining checks
// show that the folder flag and the name both select the path.
TEST(ConfigStore, ExistsOnlyWhenTheFileOpens) {
    test::ScratchDirectory scratch;
    EXPECT_FALSE(configExists(kName, true));
    EXPECT_FALSE(configExists(kName, false));
    fs::create_directory("config");
    writeBytes(filePath(true), "");
    EXPECT_TRUE(configExists(kName, true));
    EXPECT_FALSE(configExists(kName, false));
    EXPECT_FALSE(configExists("Other", true));
}

struct SaveCase {
    const char* name;
    json document;
    std::optional<std::string> layout;  // nothing: the earlier file must survive
};

class ConfigStoreSave : public ::testing::TestWithParam<SaveCase> {
  protected:
    test::ScratchDirectory scratch_;
};

// The earlier text matches none of the layouts, so a save that silently did nothing fails the
// cases with a layout, and one that emptied the file before failing is caught by the case without.
// An exception leaving saveConfig fails the test too.
TEST_P(ConfigStoreSave, WritesTheLayoutOrNothing) {
    const std::string earlier = "earlier content\n";
    fs::create_directory("config");
    writeBytes(filePath(true), earlier);
    saveConfig(kName, GetParam().document, true);
    EXPECT_EQ(readBytes(filePath(true)),
              GetParam().layout ? platformText(*GetParam().layout) : earlier);
}

// 1.0 keeps its point, so it is read back as a floating-point number and not an integer. Empty
// arrays and objects stay on one line. The byte \xff is not valid UTF-8, which the library refuses
// to serialize by default, so that case has no layout.
INSTANTIATE_TEST_SUITE_P(
    Documents, ConfigStoreSave,
    ::testing::Values(
        SaveCase{"Defaults", kDefaults, kDefaultsLayout},
        SaveCase{"IntegralFloatWithPoint", json{{"a", 1.0}}, "{\n    \"a\": 1.0\n}"},
        SaveCase{"NestedLayout", json::parse(R"({"o": {"a": [1, []], "e": {}}})"),
                 "{\n    \"o\": {\n        \"a\": [\n            1,\n            []\n        ],\n"
                 "        \"e\": {}\n    }\n}"},
        SaveCase{"NonAsciiWrittenAsItIs", json{{"\xc3\xa9", "\xe2\x82\xac"}},
                 "{\n    \"\xc3\xa9\": \"\xe2\x82\xac\"\n}"},
        SaveCase{"NullDocument", json(), "null"},
        SaveCase{"InvalidUtf8LeavesFileAsItWas", json{{"a", "\xff"}}, std::nullopt}),
    test::caseName);

// No folder is made beforehand, so saveConfig has to create config before it can place the file.
TEST(ConfigStore, SaveCreatesOnlyOneFolderLevel) {
    test::ScratchDirectory scratch;
    saveConfig(kName, kDefaults, true);
    EXPECT_TRUE(fs::is_directory("config"));
    EXPECT_EQ(readBytes(filePath(true)), platformText(kDefaultsLayout));
}

#if defined(_WIN32)
// The store relies on the standard streams opening files without denying other readers
// and writers: the game's other tools may hold the file open meanwhile.
TEST(ConfigStoreSharing, StreamsDenyNothingToOthers) {
    test::ScratchDirectory scratch;
    writeBytes("shared.cfg", "{}");
    // Opening with std::ios::out alone empties the file in the second round, which does no harm
    // because only the opening is tested.
    for (const bool writing : {false, true}) {
        std::fstream stream("shared.cfg", writing ? std::ios::out : std::ios::in);
        ASSERT_TRUE(stream.is_open());
        // Sharing is checked both ways. Asking for read and write succeeds only if the stream's
        // handle allows both, and this handle must in turn share whatever access the stream
        // already holds, or the open would fail for the wrong reason.
        const HANDLE other = CreateFileA("shared.cfg", GENERIC_READ | GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(other, INVALID_HANDLE_VALUE)
            << "writing " << writing << ", error " << GetLastError();
        if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
    }
}
#endif

}  // namespace
}  // namespace mirrel

// The program database reader's own opening of a file: what is not a regular file is
// refused once open, never waited on, whatever the path named when it was checked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "pdb/pdb.h"
#include "size/sprint_intercept.h"
#include "temp_folder.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#endif

namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

using Folder = test_support::TempFolder;

mirrel::pdb::Result lookUp(const fs::path& path) {
    return mirrel::pdb::lookup(path.string(), {mirrel::kSprintPressedSymbol});
}

TEST(PdbFile, FoldersAndFilesOfOtherBytesAreRefusedWithAReason) {
    Folder folder;
    const fs::path text = folder.path / "text.pdb";
    std::ofstream(text) << "not a database";
    const fs::path empty = folder.path / "empty.pdb";
    std::ofstream{empty};
    const struct {
        fs::path path;
        const char* says;
    } cases[] = {{folder.path, "not a regular file"},
                 {text, "too small for an MSF superblock"},
                 {empty, "too small for an MSF superblock"},
                 {folder.path / "absent.pdb", "cannot read the file"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        const mirrel::pdb::Result result = lookUp(c.path);
        EXPECT_THAT(result.error, HasSubstr(c.says));
        EXPECT_TRUE(result.symbols.empty());
    }
}

#ifndef _WIN32
// A FIFO with no writer, named directly or through a link (the path a check saw as a file,
// flipped before the open): refused at once. Were the open to wait, the test opens the
// writing end itself, so that it fails instead of hanging.
TEST(PdbFile, AFifoIsRefusedWithoutWaitingForAWriter) {
    Folder folder;
    const fs::path fifo = folder.path / "fifo.pdb";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path link = folder.path / "link.pdb";
    fs::create_symlink(fifo, link);
    for (const fs::path& path : {fifo, link}) {
        SCOPED_TRACE(path.string());
        auto pending = std::async(std::launch::async, [&path] { return lookUp(path); });
        if (pending.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the lookup waits on the FIFO";
            const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) close(writer);
        }
        const mirrel::pdb::Result result = pending.get();
        EXPECT_THAT(result.error, HasSubstr("not a regular file"));
    }
}
#endif

}  // namespace

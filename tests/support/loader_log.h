// The loader's log file in a scratch folder of the test's own, which is the working
// directory meanwhile: what the module logs never lands beside the test programs.
#pragma once

#include <filesystem>
#include <string>

#include "testbed/loader/loader_control.h"
#include "tests/support/scratch_directory.h"
#include "tests/support/text_mode.h"

namespace mirrel::test {

class LoaderLog {
  public:
    LoaderLog() { testbed::loader::openLogFile(file().string()); }
    // Closed before the folder goes: Windows keeps an open file's folder.
    ~LoaderLog() { testbed::loader::closeLogFile(); }
    LoaderLog(const LoaderLog&) = delete;
    LoaderLog& operator=(const LoaderLog&) = delete;

    // Closes the file and returns what it holds, with LF line ends.
    std::string text() {
        testbed::loader::closeLogFile();
        return withLfLineEnds(readBytes(file()).value_or(""));
    }

  private:
    std::filesystem::path file() const { return scratch_.path() / testbed::loader::kLogFileName; }

    ScratchDirectory scratch_;
};

}  // namespace mirrel::test

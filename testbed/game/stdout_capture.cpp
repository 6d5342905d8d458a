#include <cstdio>
#include <iostream>

#include "testbed/game/game_platform.h"

#if defined(_WIN32)
#include <io.h>
#define dup _dup
#define dup2 _dup2
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace testbed::game {

StdoutCapture::StdoutCapture() {
    std::cout.flush();
    std::fflush(stdout);
    scratch_ = std::tmpfile();
    if (scratch_ == nullptr) return;
    savedStdout_ = dup(fileno(stdout));
    if (savedStdout_ < 0 || dup2(fileno(scratch_), fileno(stdout)) < 0) {
        std::fclose(scratch_);
        scratch_ = nullptr;
    }
}

std::vector<std::string> StdoutCapture::finish() {
    std::vector<std::string> lines;
    if (scratch_ == nullptr) return lines;
    std::cout.flush();
    std::fflush(stdout);
    dup2(savedStdout_, fileno(stdout));
    std::rewind(scratch_);
    std::string line;
    for (int c = std::fgetc(scratch_); c != EOF; c = std::fgetc(scratch_)) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
            line.clear();
        } else {
            line.push_back(static_cast<char>(c));
        }
    }
    if (!line.empty()) lines.push_back(line);
    std::fclose(scratch_);
    scratch_ = nullptr;
    return lines;
}

StdoutCapture::~StdoutCapture() {
    if (scratch_ != nullptr) finish();
}

}  // namespace testbed::game

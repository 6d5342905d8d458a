/*
 * Diverts the process's standard output at descriptor level into a temporary file, so C and C++
 * output alike lands there, until finish puts the descriptor back and splits the text into lines.
 */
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

CapturedLines StdoutCapture::finish(std::size_t first, std::size_t last) {
    CapturedLines lines;
    if (scratch_ == nullptr) return lines;
    // Flush while the descriptor still points at the scratch file: after the dup2 below, text
    // still buffered would reach the real output instead.
    std::cout.flush();
    std::fflush(stdout);
    dup2(savedStdout_, fileno(stdout));
    std::rewind(scratch_);
    auto keep = [&](std::string& line) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        ++lines.count;
        if (lines.first.size() < first) {
            lines.first.push_back(line);
        } else if (last > 0) {
            if (lines.last.size() == last) lines.last.pop_front();
            lines.last.push_back(line);
        }
        line.clear();
    };
    std::string line;
    for (int c = std::fgetc(scratch_); c != EOF; c = std::fgetc(scratch_)) {
        if (c == '\n') {
            keep(line);
        } else {
            line.push_back(static_cast<char>(c));
        }
    }
    // A last line without a newline still counts.
    if (!line.empty()) keep(line);
    std::fclose(scratch_);
    scratch_ = nullptr;
    return lines;
}

StdoutCapture::~StdoutCapture() {
    if (scratch_ != nullptr) finish(0, 0);
}

}  // namespace testbed::game

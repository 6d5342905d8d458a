// What a test program writes to its standard output, as the tests compare it.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/text_mode.h"

namespace mirrel::test {

// Everything written to standard output while it lives, with LF line ends. It works on the
// file descriptor: on Windows the loader's library has a console stream of its own, which
// swapping std::cout's buffer would miss. One at a time.
class ConsoleCapture {
  public:
    ConsoleCapture() { start(); }
    ~ConsoleCapture() { stop(); }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    // All so far; the capture goes on.
    std::string text() {
        stop();
        start();
        return text_;
    }

    // The complete lines so far, without their line ends.
    std::vector<std::string> lines() {
        const std::string all = text();
        std::vector<std::string> result;
        std::size_t start = 0;
        for (std::size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
            result.push_back(all.substr(start, end - start));
        }
        return result;
    }

    // How often `needle` occurs so far, without overlaps.
    int count(std::string_view needle) {
        const std::string all = text();
        int found = 0;
        for (auto at = all.find(needle); at != std::string::npos;
             at = all.find(needle, at + needle.size())) {
            ++found;
        }
        return found;
    }

  private:
    void start() {
        failuresAtStart_ = reportedFailures();
        ::testing::internal::CaptureStdout();
    }

    void stop() {
        const std::string part = withLfLineEnds(::testing::internal::GetCapturedStdout());
        text_ += part;
        // gtest reports a failure on standard output: one reported meanwhile would be lost.
        if (reportedFailures() > failuresAtStart_) {
            std::fwrite(part.data(), 1, part.size(), stdout);
            std::fflush(stdout);
        }
    }

    static int reportedFailures() {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        return test == nullptr ? 0 : test->result()->total_part_count();
    }

    std::string text_;
    int failuresAtStart_ = 0;
};

}  // namespace mirrel::test

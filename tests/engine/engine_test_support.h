// Shared by the engine tests: a fresh testbed engine that the module has located, and the
// module's log lines as written to the console.
#pragma once

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "engine/engine_testing.h"
#include "engine/pattern_scan.h"
#include "testbed/engine/testbed_engine.h"

#if !defined(_WIN32)
#include "testbed/win32/win32_standin.h"
#endif

namespace mirrel::test {

class LogCapture {
  public:
    LogCapture() : previous_(std::cout.rdbuf(out_.rdbuf())) {}
    ~LogCapture() { std::cout.rdbuf(previous_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const { return out_.str(); }
    int count(const std::string& needle) const {
        const std::string all = out_.str();
        int found = 0;
        for (auto at = all.find(needle); at != std::string::npos;
             at = all.find(needle, at + needle.size())) {
            ++found;
        }
        return found;
    }

  private:
    std::ostringstream out_;
    std::streambuf* previous_;
};

inline void resetPlatform() {
    resetEngineAccessForTesting();
#if !defined(_WIN32)
    testbed::win32::reset();
#endif
}

class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override { resetPlatform(); }
    void TearDown() override {
        resetPlatform();
        engine.reset();
    }

    // A new engine, made the main image and located by the module as its set-up would.
    void start(const testbed::EngineOptions& options = {}) {
        resetPlatform();
        engine.reset();
        engine = std::make_unique<testbed::TestbedEngine>(options);
        engine->installAsMainImage();
        locateEngineTables();
        ASSERT_TRUE(engineTablesLocated());
    }

    std::unique_ptr<testbed::TestbedEngine> engine;
};

}  // namespace mirrel::test

// A fresh testbed engine that the module has located, as after its set-up. The engine and
// the size tests build on it.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "engine/engine_testing.h"
#include "engine/pattern_scan.h"
#include "testbed/engine/testbed_engine.h"
#include "tests/support/loader_log.h"

#if !defined(_WIN32)
#include "testbed/win32/win32_standin.h"
#endif

namespace mirrel::test {

// Nothing located; on Linux also the Win32 stand-in as in a fresh process.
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

  private:
    LoaderLog loaderLog_;
};

}  // namespace mirrel::test

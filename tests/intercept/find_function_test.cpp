#include <gtest/gtest.h>

#include <string>

#include "host/compiler.h"
#include "intercept/detours.h"
#include "intercept/function_extent.h"
#include "tests/support/case_names.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include "testbed/win32/win32_standin.h"
#endif

// Exported under its own name and under "Intercept::Probe" (a .def file on Windows, the
// stand-in's symbol table elsewhere).
extern "C" MIRREL_NOINLINE int interceptExportedProbe(int x) {
    return x + 1;
}
// Calls out through a pointer the compiler cannot see through, so that it has a frame: leaf
// functions have no unwind record under Microsoft's x64 conventions.
int (*volatile extentCallee)(int) = interceptExportedProbe;
extern "C" MIRREL_NOINLINE int interceptExtentProbe(int x) {
    return extentCallee(x) * 3;
}
#if defined(_WIN32)
// Not exported: only the image's debug information knows its name (debug_probe.cpp).
extern "C" int interceptDebugOnlyProbe(int x);
#endif

namespace {

using mirrel::test::PrintTo;

void* probe() {
    return reinterpret_cast<void*>(interceptExportedProbe);
}

enum class Module { kOwn, kOwnOtherCase, kOther, kNull };

struct FindCase {
    std::string name;
    Module module;
    const char* symbol;
    bool found;
};

class FindFunction : public testing::TestWithParam<FindCase> {
  protected:
#if defined(_WIN32)
    void SetUp() override {
        char path[MAX_PATH];
        const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
        ASSERT_GT(length, 0u);
        ownName_.assign(path, length);
        ownName_.erase(0, ownName_.find_last_of("\\/") + 1);
    }
#else
    void SetUp() override {
        ownName_ = "Intercept-Probe.exe";
        testbed::win32::setMainImage(image_, sizeof image_, ownName_);
        testbed::win32::publishSymbol("Intercept::Probe", probe());
        testbed::win32::publishSymbol("interceptExportedProbe", probe());
    }
    void TearDown() override {
        testbed::win32::reset();
    }
    unsigned char image_[64] = {};
#endif

    std::string moduleName(Module module) const {
        std::string name = ownName_;
        switch (module) {
            case Module::kOwnOtherCase:
                for (char& ch : name) ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
                break;
            case Module::kOther:
                name = "NotLoaded-Win64-Shipping.exe";
                break;
            default:
                break;
        }
        return name;
    }

    std::string ownName_;
};

TEST_P(FindFunction, ResolvesPublishedNamesOnly) {
    const FindCase& c = GetParam();
    const std::string module = moduleName(c.module);
    void* found =
        DetourFindFunction(c.module == Module::kNull ? nullptr : module.c_str(), c.symbol);
    EXPECT_EQ(found, c.found ? probe() : nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Lookups, FindFunction,
    testing::Values(FindCase{"qualified_name", Module::kOwn, "Intercept::Probe", true},
                    FindCase{"plain_name", Module::kOwn, "interceptExportedProbe", true},
                    FindCase{"module_name_any_case", Module::kOwnOtherCase, "Intercept::Probe",
                             true},
                    FindCase{"unknown_symbol", Module::kOwn, "Intercept::Missing", false},
                    FindCase{"partial_name", Module::kOwn, "Probe", false},
                    FindCase{"module_not_loaded", Module::kOther, "Intercept::Probe", false},
                    FindCase{"null_module", Module::kNull, "Intercept::Probe", false},
                    FindCase{"null_symbol", Module::kOwn, nullptr, false}),
    mirrel::test::caseName);

#if defined(_WIN32)
TEST(FindFunctionDebugSymbols, FindsWhatTheImageDoesNotExport) {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string name(path, length);
    name.erase(0, name.find_last_of("\\/") + 1);
    ASSERT_EQ(GetProcAddress(GetModuleHandleA(nullptr), "interceptDebugOnlyProbe"), nullptr);
    EXPECT_EQ(DetourFindFunction(name.c_str(), "interceptDebugOnlyProbe"),
              reinterpret_cast<void*>(interceptDebugOnlyProbe));
    // A name neither exported nor in the debug information: the service answers null.
    EXPECT_EQ(DetourFindFunction(name.c_str(), "interceptNoSuchFunction"), nullptr);
}
#endif

// The platform's records (unwind table, dynamic symbol) bound a compiled function; data has
// no such record.
TEST(FunctionExtent, EndsWhereThePlatformSaysTheFunctionEnds) {
    auto* function = reinterpret_cast<char*>(interceptExtentProbe);
    const auto extent = intercept::bytesToFunctionEnd(function);
    ASSERT_TRUE(extent.has_value());
    EXPECT_GE(*extent, 8u);  // at least a call through memory and a return
    EXPECT_LT(*extent, 256u);
    const auto fromInside = intercept::bytesToFunctionEnd(function + 2);
    ASSERT_TRUE(fromInside.has_value());
    EXPECT_EQ(*fromInside, *extent - 2);

    static int data = 0;
    EXPECT_FALSE(intercept::bytesToFunctionEnd(&data).has_value());
}

}  // namespace

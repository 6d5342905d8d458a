// Parameterised tests whose cases carry a `name`: the name is the test's suffix and what
// gtest prints for the case, instead of a dump of its bytes.
//
//   using test::PrintTo;  // beside the case type: gtest finds it by argument lookup there
//   INSTANTIATE_TEST_SUITE_P(Files, Startup, ::testing::ValuesIn(cases), test::caseName);
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

namespace mirrel::test {

template <class Case>
concept NamedCase = requires(const Case& c) {
    std::string_view(c.name);
};

// As specialised as gtest's catch-all PrintTo but constrained, so overloading prefers it.
template <NamedCase Case>
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

struct CaseName {
    template <NamedCase Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return std::string(info.param.name);
    }
};
inline constexpr CaseName caseName{};

}  // namespace mirrel::test

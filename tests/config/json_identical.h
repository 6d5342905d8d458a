// JSON equality that also tells the number kinds apart: the library's own == treats 1, 1u
// and 1.0 as equal, but the file format does not.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace mirrel::test {

inline bool sameKindsAndValues(const nlohmann::json& a, const nlohmann::json& b) {
    if (a.type() != b.type()) return false;
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
            if (ia.key() != ib.key() || !sameKindsAndValues(ia.value(), ib.value())) return false;
        }
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!sameKindsAndValues(a[i], b[i])) return false;
        }
        return true;
    }
    return a == b;
}

inline ::testing::AssertionResult identicalJson(const nlohmann::json& actual,
                                                const nlohmann::json& expected) {
    if (sameKindsAndValues(actual, expected)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "actual " << actual.dump() << " (kind "
                                         << actual.type_name() << "), expected " << expected.dump();
}

}  // namespace mirrel::test

/*
 * Feeds pairs of JSON texts, a loaded document and its defaults, to reconcileConfig and checks
 * either the resulting document or the exception it throws. The success table expects loaded
 * values to survive when their kind suits the default, missing keys to be added and surplus keys
 * to be dropped, at each level of nested objects. Keys starting with '$' skip the kind check, and
 * this is how a non-object can end up where the defaults hold an object. The failure table covers
 * that situation and non-object documents, both of which end in the JSON library's own type_error.
 */
#include "config/reconcile.h"

#include <gtest/gtest.h>

#include <string>

#include "json_identical.h"
#include "tests/support/case_names.h"

namespace mirrel {
namespace {

using nlohmann::json;
using test::identicalJson;
using test::PrintTo;

// Both defaults are floats, which accept integers as well, so a loaded 1 stays 1 and does not
// become 1.0. The object is not empty, so a loaded value that cannot take keys fails against it.
constexpr const char* kModuleDefaults = R"({"Mirrel percentage": 0.75, "Gorvan percentage": 1.25})";

struct ReconcileCase {
    const char* name;
    // The document as the user left it; it need not be an object, and "null" stands for one
    // without any content.
    const char* loaded;
    const char* defaults;
    // Number spelling matters here: 1 and 1.0 are different results. Key order does not, since
    // parsing sorts the keys.
    const char* expected;
};

class ReconcileTable : public ::testing::TestWithParam<ReconcileCase> {};

// In the nested case, "keep" stays 2, "gone" and "z" disappear, "add" is filled in, "x" falls back
// from "wrong" to 1.5, and "y" keeps the integer 1 although its default is 2.5. An array is kept
// or replaced as a whole: [1, "x", [2, {}]] survives against [0, 0] because only the outer kind
// counts.
TEST_P(ReconcileTable, ReshapesIntoDefaults) {
    const ReconcileCase& c = GetParam();
    const json loaded = json::parse(c.loaded);
    const json result = reconcileConfig(loaded, json::parse(c.defaults));
    // A plain == would let 1 pass for 1.0 and so miss a number whose kind had changed. The
    // assertion result also prints both documents on failure.
    EXPECT_TRUE(identicalJson(result, json::parse(c.expected)));
}

// Numerals parse as unsigned when non-negative without fraction, signed when negative,
// floating-point otherwise; the expected texts rely on the same rule.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReconcileTable,
    ::testing::Values(
        ReconcileCase{"NullBecomesDefaults", "null", kModuleDefaults, kModuleDefaults},
        ReconcileCase{"EmptyObjectBecomesDefaults", "{}", kModuleDefaults, kModuleDefaults},
        ReconcileCase{"ModuleDocumentIntegerKeptStringReplacedExtraRemoved",
                      R"({"Mirrel percentage": 1, "Gorvan percentage": "x", "extra": true})",
                      kModuleDefaults, R"({"Gorvan percentage": 1.25, "Mirrel percentage": 1})"},
        ReconcileCase{"FloatDefaultKeepsNegativeInteger", R"({"a": -3})", R"({"a": 0.5})",
                      R"({"a": -3})"},
        ReconcileCase{"FloatDefaultKeepsFloat", R"({"a": 2.5})", R"({"a": 0.5})", R"({"a": 2.5})"},
        ReconcileCase{"FloatDefaultReplacesBoolean", R"({"a": true})", R"({"a": 0.5})",
                      R"({"a": 0.5})"},
        ReconcileCase{"IntegerDefaultReplacesFloat", R"({"a": 2.0})", R"({"a": 1})", R"({"a": 1})"},
        ReconcileCase{"IntegerDefaultKeepsSignedAndUnsigned", R"({"a": -2, "b": 7})",
                      R"({"a": 1, "b": -1})", R"({"a": -2, "b": 7})"},
        ReconcileCase{"StringDefaultReplacesNumber", R"({"a": 3})", R"({"a": "s"})",
                      R"({"a": "s"})"},
        ReconcileCase{"StringDefaultKeepsString", R"({"a": "mine"})", R"({"a": "s"})",
                      R"({"a": "mine"})"},
        ReconcileCase{"BooleanDefaultKeepsBoolean", R"({"a": false})", R"({"a": true})",
                      R"({"a": false})"},
        ReconcileCase{"BooleanDefaultReplacesNumber", R"({"a": 0})", R"({"a": true})",
                      R"({"a": true})"},
        ReconcileCase{"ArrayDefaultKeepsUserArrayUnlookedInto", R"({"a": [1, "x", [2, {}]]})",
                      R"({"a": [0, 0]})", R"({"a": [1, "x", [2, {}]]})"},
        ReconcileCase{"ArrayDefaultReplacesObject", R"({"a": {"0": 1}})", R"({"a": [0]})",
                      R"({"a": [0]})"},
        ReconcileCase{"NullDefaultKeepsNullReplacesOther", R"({"a": null, "b": 1})",
                      R"({"a": null, "b": null})", R"({"a": null, "b": null})"},
        ReconcileCase{"NestedObjectsAtEveryLevel",
                      R"({"o": {"keep": 2, "gone": 1, "deep": {"x": "wrong", "y": 1, "z": 9}}})",
                      R"({"o": {"keep": 1, "add": "d", "deep": {"x": 1.5, "y": 2.5}}})",
                      R"({"o": {"add": "d", "deep": {"x": 1.5, "y": 1}, "keep": 2}})"},
        ReconcileCase{"ObjectDefaultReplacesNonObjectWhole", R"({"o": [1]})",
                      R"({"o": {"a": 1, "n": {"b": 2}}})", R"({"o": {"a": 1, "n": {"b": 2}}})"},
        ReconcileCase{"MissingObjectAddedWhole", R"({})", R"({"o": {"a": {"b": 1}}})",
                      R"({"o": {"a": {"b": 1}}})"},
        ReconcileCase{"DollarKeyKeepsOtherKind", R"({"$s": 5})", R"({"$s": "text"})",
                      R"({"$s": 5})"},
        ReconcileCase{"DollarKeyNullFilledFromObjectDefault", R"({"$o": null})",
                      R"({"$o": {"a": 1, "b": "x"}})", R"({"$o": {"a": 1, "b": "x"}})"},
        ReconcileCase{"DollarKeyObjectReconciledWithKindRules", R"({"$o": {"a": "str", "c": 1}})",
                      R"({"$o": {"a": 1, "b": 2}})", R"({"$o": {"a": 1, "b": 2}})"},
        ReconcileCase{"DollarKeyOnlyInUserRemoved", R"({"$x": 1, "a": 1})", R"({"a": 2})",
                      R"({"a": 1})"},
        ReconcileCase{"DollarKeyMissingAdded", R"({})", R"({"$x": "d"})", R"({"$x": "d"})"},
        ReconcileCase{"DollarAloneIsDollarKey", R"({"$": "s"})", R"({"$": 1})", R"({"$": "s"})"},
        ReconcileCase{"DollarNotFirstIsKindChecked", R"({"a$": "s"})", R"({"a$": 1})",
                      R"({"a$": 1})"},
        ReconcileCase{"EmptyKeyIsKindChecked", R"({"": "s"})", R"({"": 1})", R"({"": 1})"},
        ReconcileCase{"DollarKeyEmptyObjectDefaultKeepsEmptyArray", R"({"$o": []})",
                      R"({"$o": {}})", R"({"$o": []})"},
        ReconcileCase{"NullAgainstEmptyDefaultsStaysNull", "null", "{}", "null"},
        ReconcileCase{"EmptyArrayAgainstEmptyDefaultsStaysArray", "[]", "{}", "[]"},
        ReconcileCase{"EverythingRemovedAgainstEmptyDefaults", R"({"a": 1, "$b": 2})", "{}", "{}"}),
    test::caseName);

// Byte order puts "B" (0x42) first, then "_" (0x5F), "a" (0x61) and "b" (0x62). Neither input
// lists its keys that way, so the order cannot simply have been carried over.
TEST(Reconcile, ResultKeysComeOutInByteOrder) {
    const json result = reconcileConfig(json::parse(R"({"b": 1, "a": 2, "B": 3, "_": 4})"),
                                        json::parse(R"({"_": 0, "b": 0, "a": 0, "B": 0})"));
    // Each default is 0, so the non-zero numbers also show that the loaded values were kept.
    // dump() without arguments writes the compact form.
    EXPECT_EQ(result.dump(), R"({"B":3,"_":4,"a":2,"b":1})");
}

struct FailureCase {
    const char* name;
    const char* loaded;
    const char* defaults;
    // 305 when a missing key is added to something other than an object, 307 when a surplus entry
    // is erased from it.
    int id;
    const char* what;
};

class ReconcileFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ReconcileFailure, ThrowsTheLibrarysTypeError) {
    const FailureCase& c = GetParam();
    try {
        // The result is dropped because the call should not return. A malformed text in the table
        // would raise parse_error, which the handler below does not catch, so it cannot pass for
        // the expected failure.
        reconcileConfig(json::parse(c.loaded), json::parse(c.defaults));
        FAIL() << "no exception";
    } catch (const json::type_error& e) {
        EXPECT_EQ(e.id, c.id);
        EXPECT_STREQ(e.what(), c.what);
    }
}

// The last word of each of these messages names the kind of the loaded value that was indexed, not
// the kind of the default.
constexpr const char* k305Array =
    "[json.exception.type_error.305] cannot use operator[] with a string argument with array";
constexpr const char* k305String =
    "[json.exception.type_error.305] cannot use operator[] with a string argument with string";
// Shared by the unsigned, signed and float cases, since the library's type name does not tell them
// apart.
constexpr const char* k305Number =
    "[json.exception.type_error.305] cannot use operator[] with a string argument with number";
constexpr const char* k305Boolean =
    "[json.exception.type_error.305] cannot use operator[] with a string argument with boolean";

// The defaults decide which error appears. Against {"a": 1} there is a key to add, so "s" fails
// with 305. Against {} there is nothing to add, but iterating "s" yields one entry that the
// defaults lack, and erasing it fails with 307. [1, 2] against the module defaults has both
// missing keys and surplus entries and must report 305, so additions have to come before removals.
// An empty array has no entries to erase, hence it fails only when the defaults have keys.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReconcileFailure,
    ::testing::Values(
        FailureCase{"TopLevelArray", "[1, 2]", kModuleDefaults, 305, k305Array},
        FailureCase{"TopLevelEmptyArray", "[]", kModuleDefaults, 305, k305Array},
        FailureCase{"TopLevelString", R"("text")", kModuleDefaults, 305, k305String},
        FailureCase{"TopLevelUnsigned", "3", kModuleDefaults, 305, k305Number},
        FailureCase{"TopLevelSigned", "-3", kModuleDefaults, 305, k305Number},
        FailureCase{"TopLevelFloat", "0.75", kModuleDefaults, 305, k305Number},
        FailureCase{"TopLevelBoolean", "false", kModuleDefaults, 305, k305Boolean},
        FailureCase{"DollarKeyArrayUnderObjectDefault", R"({"$o": [1]})", R"({"$o": {"a": 1}})",
                    305, k305Array},
        FailureCase{"DollarKeyStringUnderObjectDefault", R"({"$o": "s"})", R"({"$o": {"a": 1}})",
                    305, k305String},
        FailureCase{"DollarKeyArrayUnderEmptyObjectDefault", R"({"$o": [1]})", R"({"$o": {}})", 307,
                    "[json.exception.type_error.307] cannot use erase() with array"},
        FailureCase{"DollarKeyStringUnderEmptyObjectDefault", R"({"$o": "s"})", R"({"$o": {}})",
                    307, "[json.exception.type_error.307] cannot use erase() with string"},
        FailureCase{"DollarKeyNumberUnderEmptyObjectDefault", R"({"$o": 4})", R"({"$o": {}})", 307,
                    "[json.exception.type_error.307] cannot use erase() with number"},
        FailureCase{"DollarKeyBooleanUnderEmptyObjectDefault", R"({"$o": false})", R"({"$o": {}})",
                    307, "[json.exception.type_error.307] cannot use erase() with boolean"}),
    test::caseName);

}  // namespace
}  // namespace mirrel

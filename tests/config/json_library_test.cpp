// The JSON library's behaviours that decide the configuration file's format and the
// store's error handling. A library upgrade that changes any of them fails here first.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/case_names.h"

namespace {

using mirrel::test::PrintTo;
using nlohmann::json;

// The four arguments fix the stored form: four spaces per level, space as the fill character,
// non-ASCII text left as UTF-8 because ensure_ascii is false, and an exception on invalid UTF-8.
// The expected texts of the dump cases hold only for this combination.
std::string dumpAsStored(const json& value) {
    return value.dump(4, ' ', false, json::error_handler_t::strict);
}

struct ParseFailureCase {
    const char* name;
    // Filled from C string literals, so a text containing a zero byte would be cut short there.
    std::string text;
};

class JsonParseRejects : public ::testing::TestWithParam<ParseFailureCase> {};

TEST_P(JsonParseRejects, WithParseError) {
    // parse throws by default. Its result is declared must-use, so it is bound to a name and cast
    // to void to avoid a warning, although the assignment is not reached when the test passes.
    EXPECT_THROW(
        {
            const json parsed = json::parse(GetParam().text);
            (void)parsed;
        },
        json::parse_error);
}

// By default the parser takes neither comments nor trailing commas and must consume the whole
// input, so "{} {}" fails at the second brace pair although the first is valid. One complete byte
// order mark is skipped at the start; a second one, or only its first two bytes, is an error. A
// raw tab inside a string must be written as an escape.
INSTANTIATE_TEST_SUITE_P(
    Texts, JsonParseRejects,
    ::testing::Values(ParseFailureCase{"Empty", ""}, ParseFailureCase{"OnlySpaces", "   "},
                      ParseFailureCase{"Unclosed", "{"},
                      ParseFailureCase{"TrailingCommaObject", R"({"a": 1,})"},
                      ParseFailureCase{"TrailingCommaArray", "[1,]"},
                      ParseFailureCase{"BlockComment", R"({/* c */"a": 1})"},
                      ParseFailureCase{"LineComment", R"({"a": 1} // c)"},
                      ParseFailureCase{"TwoValues", "{} {}"}, ParseFailureCase{"BareWord", "nul"},
                      ParseFailureCase{"InvalidUtf8InString", "\"\xff\""},
                      ParseFailureCase{"ControlCharacterInString", "\"a\tb\""},
                      ParseFailureCase{"ByteOrderMarkTwice", "\xEF\xBB\xBF\xEF\xBB\xBF{}"},
                      ParseFailureCase{"HalfByteOrderMark", "\xEF\xBB{}"}),
    mirrel::test::caseName);

struct ParseKindCase {
    const char* name;
    std::string text;
    json::value_t kind;
};

class JsonParseKind : public ::testing::TestWithParam<ParseKindCase> {};

TEST_P(JsonParseKind, GivesKind) {
    // Compares type() rather than the values, because the library's == converts between number
    // kinds and would accept 1 for 1.0.
    EXPECT_EQ(json::parse(GetParam().text).type(), GetParam().kind);
}

// The spelling picks the kind: a fraction or exponent gives a float, a leading minus a signed
// integer, anything else an unsigned one. Integers that do not fit 64 bits become floats instead
// of failing: 18446744073709551615 is 2^64 - 1 and still fits, one more does not, and
// -9223372036854775809 is one below the signed minimum of -2^63.
INSTANTIATE_TEST_SUITE_P(
    Texts, JsonParseKind,
    ::testing::Values(
        ParseKindCase{"NonNegativeIntegerIsUnsigned", "1", json::value_t::number_unsigned},
        ParseKindCase{"NegativeIntegerIsSigned", "-1", json::value_t::number_integer},
        ParseKindCase{"FractionIsFloat", "1.0", json::value_t::number_float},
        ParseKindCase{"ExponentIsFloat", "1e2", json::value_t::number_float},
        ParseKindCase{"LargestUnsigned", "18446744073709551615", json::value_t::number_unsigned},
        ParseKindCase{"BeyondUnsignedIsFloat", "18446744073709551616", json::value_t::number_float},
        ParseKindCase{"BeyondSignedIsFloat", "-9223372036854775809", json::value_t::number_float},
        ParseKindCase{"ByteOrderMarkSkipped", "\xEF\xBB\xBF{}", json::value_t::object},
        ParseKindCase{"WhitespaceAround", " \t\r\n{}\r\n ", json::value_t::object},
        ParseKindCase{"Null", "null", json::value_t::null}),
    mirrel::test::caseName);

struct DumpCase {
    const char* name;
    json value;
    std::string expected;
};

class JsonDumpFormat : public ::testing::TestWithParam<DumpCase> {};

TEST_P(JsonDumpFormat, WritesExactly) {
    EXPECT_EQ(dumpAsStored(GetParam().value), GetParam().expected);
}

// Objects are kept in a sorted map, so keys come out by byte value whatever the input order: "B"
// (0x42) precedes "a" (0x61). Empty containers stay on one line even when indenting. An integral
// float keeps its ".0", so 1.0 reads back as a float and 1 as an integer. Control characters are
// escaped even though other non-ASCII text is not.
INSTANTIATE_TEST_SUITE_P(
    Values, JsonDumpFormat,
    ::testing::Values(
        DumpCase{"ModuleDefaults", json{{"Mirrel percentage", 0.75}, {"Gorvan percentage", 1.25}},
                 "{\n    \"Gorvan percentage\": 1.25,\n    \"Mirrel percentage\": 0.75\n}"},
        DumpCase{"EmptyObject", json::object(), "{}"}, DumpCase{"EmptyArray", json::array(), "[]"},
        DumpCase{"IntegralFloatKeepsPoint", json(1.0), "1.0"},
        DumpCase{"NegativeZero", json(-0.0), "-0.0"},
        DumpCase{"ShortestRoundTrip", json(0.1), "0.1"},
        DumpCase{"LargeFloat", json(1e300), "1e+300"},
        DumpCase{"UnsignedWithoutPoint", json(1u), "1"},
        DumpCase{"SignedWithoutPoint", json(-7), "-7"},
        DumpCase{"NonAsciiUnescaped", json("\xc3\xa9\xe2\x82\xac"), "\"\xc3\xa9\xe2\x82\xac\""},
        DumpCase{"ControlCharacterEscaped", json("a\x01\n"), "\"a\\u0001\\n\""},
        DumpCase{"NestedLayout", json::parse(R"({"b": [1, {"c": null}, []], "a": {}})"),
                 "{\n    \"a\": {},\n    \"b\": [\n        1,\n        {\n            \"c\": "
                 "null\n        },\n        []\n    ]\n}"},
        DumpCase{"KeysInByteOrder", json::parse(R"({"b": 1, "B": 2, "a": 3})"),
                 "{\n    \"B\": 2,\n    \"a\": 3,\n    \"b\": 1\n}"}),
    mirrel::test::caseName);

// Building the value does not check its encoding; only serialising does. The exception is caught
// by hand, not with EXPECT_THROW, so that its id can be compared too.
TEST(JsonDump, StrictHandlingRejectsInvalidUtf8) {
    try {
        dumpAsStored(json{{"a", "\xff"}});
        FAIL() << "no exception";
    } catch (const json::type_error& e) {
        EXPECT_EQ(e.id, 316);
    }
}

struct ItemsCase {
    const char* name;
    json value;
    std::vector<std::string> keys;
};

class JsonItems : public ::testing::TestWithParam<ItemsCase> {};

TEST_P(JsonItems, EnumeratesKeys) {
    std::vector<std::string> keys;
    // items() refers to the value instead of copying it. GetParam returns a reference to the
    // stored parameter, which outlives the loop.
    for (const auto& entry : GetParam().value.items()) keys.push_back(entry.key());
    EXPECT_EQ(keys, GetParam().keys);
}

// Array entries get their index as decimal text; eleven elements take the count past one digit. A
// string, number or boolean is visited once with an empty key, while null and empty containers are
// not visited at all.
INSTANTIATE_TEST_SUITE_P(
    Kinds, JsonItems,
    ::testing::Values(ItemsCase{"Object", json::parse(R"({"b": 1, "a": 2})"), {"a", "b"}},
                      ItemsCase{"Array",
                                json::parse("[5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5]"),
                                {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
                      ItemsCase{"EmptyArray", json::array(), {}},
                      ItemsCase{"EmptyObject", json::object(), {}},
                      ItemsCase{"String", json("s"), {""}}, ItemsCase{"Unsigned", json(1u), {""}},
                      ItemsCase{"Signed", json(-1), {""}}, ItemsCase{"Float", json(0.5), {""}},
                      ItemsCase{"Boolean", json(true), {""}}, ItemsCase{"Null", json(nullptr), {}}),
    mirrel::test::caseName);

struct TypeErrorCase {
    const char* name;
    json value;
    // Selects the operation: true erases key "k", false assigns to it.
    bool erase;
    int id;
    // The whole message, including the library's bracketed prefix.
    const char* what;
};

class JsonTypeError : public ::testing::TestWithParam<TypeErrorCase> {};

TEST_P(JsonTypeError, Text) {
    // A copy, since the parameter is const and both operations need a mutable value.
    json value = GetParam().value;
    try {
        if (GetParam().erase) {
            value.erase("k");
        } else {
            value["k"] = 1;
        }
        FAIL() << "no exception";
    } catch (const json::type_error& e) {
        EXPECT_EQ(e.id, GetParam().id);
        EXPECT_STREQ(e.what(), GetParam().what);
    }
}

// Id 305 belongs to indexing by key and 307 to erasing, and the message ends in the type name of
// the value. Signed, unsigned and float values all call themselves "number". Null appears only
// among the erasures, because indexing it by key does not throw.
INSTANTIATE_TEST_SUITE_P(
    Kinds, JsonTypeError,
    ::testing::Values(
        TypeErrorCase{"AddToArray", json::array(), false, 305,
                      "[json.exception.type_error.305] cannot use operator[] with a string "
                      "argument with array"},
        TypeErrorCase{"AddToString", json("s"), false, 305,
                      "[json.exception.type_error.305] cannot use operator[] with a string "
                      "argument with string"},
        TypeErrorCase{"AddToFloat", json(0.5), false, 305,
                      "[json.exception.type_error.305] cannot use operator[] with a string "
                      "argument with number"},
        TypeErrorCase{"AddToBoolean", json(false), false, 305,
                      "[json.exception.type_error.305] cannot use operator[] with a string "
                      "argument with boolean"},
        TypeErrorCase{"EraseFromArray", json::array({1}), true, 307,
                      "[json.exception.type_error.307] cannot use erase() with array"},
        TypeErrorCase{"EraseFromString", json("s"), true, 307,
                      "[json.exception.type_error.307] cannot use erase() with string"},
        TypeErrorCase{"EraseFromUnsigned", json(2u), true, 307,
                      "[json.exception.type_error.307] cannot use erase() with number"},
        TypeErrorCase{"EraseFromBoolean", json(true), true, 307,
                      "[json.exception.type_error.307] cannot use erase() with boolean"},
        TypeErrorCase{"EraseFromNull", json(nullptr), true, 307,
                      "[json.exception.type_error.307] cannot use erase() with null"}),
    mirrel::test::caseName);

TEST(JsonAdd, NullBecomesObject) {
    // A default-constructed value is null, and the non-const operator[] turns null into an object
    // before inserting the key.
    json value;
    value["k"] = 1;
    EXPECT_TRUE(value.is_object());
}

}  // namespace

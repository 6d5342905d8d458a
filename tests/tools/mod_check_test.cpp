// Will a mod load: imports resolved against DLLs in folders, as the Windows loader resolves
// them, on small generated DLLs.
#include "tools/mod_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "mod_folder.h"
#include "mod_images.h"
#include "tools/demangle.h"
#include "tools/pe_image.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;
using namespace mod_images;
using mirrel::modcheck::Report;
using mod_folder::check;
using mod_folder::Folder;
using mod_folder::readFile;

// Gives the one finding of a report on one library and one function. The EXPECTs only record a
// failure and go on, so at() is what stops a test whose report is empty: it throws instead of
// reading past the end. The reference points into the report, which the caller must therefore keep
// in a variable of its own.
const mirrel::modcheck::FunctionFinding& only(const Report& report) {
    EXPECT_EQ(report.libraries.size(), 1u);
    EXPECT_EQ(report.libraries.at(0).functions.size(), 1u);
    return report.libraries.at(0).functions.at(0);
}

TEST(ModCheck, NamesAreComparedByAllTheirBytes) {
    const std::string long1023(1023, 'a');
    struct Case {
        const char* what;
        std::string imported;
        std::string exported;
        bool found;
    };
    const Case cases[] = {
        {"the same name", "Alpha", "Alpha", true},
        {"a longer export", "Alpha", "Alphabet", false},
        {"the same past byte 1,023", long1023 + "xyz", long1023 + "xyz", true},
        {"differing only past byte 1,023", long1023 + "x", long1023 + "y", false},
        {"differing only in length past byte 1,023", long1023 + "x", long1023 + "xx", false},
        {"UTF-8 against question marks", "f\xC3\xA9", "f??", false},
        {"the same bytes outside ASCII", "f\xC3\xA9", "f\xC3\xA9", true},
        {"a control byte against a question mark", "a\x01", "a?", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A folder for each case, so that no lib.dll of an earlier case can answer for this one.
        Folder folder;
        // "Other" keeps the table from holding the wanted name alone: the search has to choose
        // between two entries, and named() puts them in the byte order it relies on.
        folder.put("lib.dll", dll(named({"Other", c.exported})));
        const Report report = check(folder, {{"lib.dll", {{c.imported}}}});
        EXPECT_EQ(only(report).found, c.found);
        EXPECT_EQ(report.exitCode(), c.found ? 0 : 1);
        // The finding keeps the name's raw bytes, however long. Escaping and shortening happen
        // only when the report is written out, as the next test shows.
        EXPECT_EQ(only(report).name, c.imported);
    }
}

TEST(ModCheck, NamesAreShownEscapedAndShortened) {
    EXPECT_EQ(mirrel::modcheck::shown("f\xC3\xA9"), "f\\xc3\\xa9");
    // The backslash is escaped as well, or a name holding the four characters \x01 would read the
    // same as one holding the control byte.
    EXPECT_EQ(mirrel::modcheck::shown("a\\b\x01"), "a\\x5cb\\x01");
    EXPECT_EQ(mirrel::modcheck::shown(std::string(1023, 'a')), std::string(1023, 'a'));
    // 1,023 bytes are still shown whole; with 1,030 the first 1,023 are kept and the full length
    // is added, so that a cut name can't pass for a complete one.
    EXPECT_EQ(mirrel::modcheck::shown(std::string(1030, 'a')),
              std::string(1023, 'a') + "... (1030 bytes)");
    Folder folder;
    folder.put("lib.dll", dll(named({"f??"})));
    const Report report = check(folder, {{"lib.dll", {{"f\xC3\xA9"}}}});
    EXPECT_THAT(mirrel::modcheck::text(report), HasSubstr("  f\\xc3\\xa9: NOT FOUND"));
    EXPECT_EQ(mirrel::modcheck::json(report)["libraries"][0]["functions"][0]["name"],
              "f\\xc3\\xa9");
}

TEST(ModCheck, DllNamesAreMatchedWithoutRegardToCase) {
    Folder folder;
    folder.put("loader.dll", dll(named({"Alpha"})));
    const Report report = check(folder, {{"LOADER.Dll", {{"Alpha"}}}});
    ASSERT_TRUE(report.libraries.at(0).path);
    // The path has the spelling of the file on disk, while the text further down keeps the
    // spelling the mod uses.
    EXPECT_EQ(fs::path(*report.libraries[0].path).filename().string(), "loader.dll");
    EXPECT_TRUE(only(report).found);
    EXPECT_EQ(report.exitCode(), 0);
    EXPECT_THAT(mirrel::modcheck::text(report), HasSubstr("LOADER.Dll: found in the game folder"));
}

TEST(ModCheck, OrdinalsCountFromTheExportDirectorysBase) {
    Exports exports = named({"Alpha", "Beta"});
    // Ordinal minus base is the slot: 5 is Alpha's slot 0, 6 is Beta's slot 1, 7 is the empty slot
    // 2 and 8 is slot 3, which has code but no name.
    exports.ordinalBase = 5;
    exports.functions.push_back(0);  // an empty slot: ordinal 7 exports nothing
    exports.functions.push_back(kCodeRva);
    struct Case {
        std::uint16_t ordinal;
        bool found;
    };
    // 9 lies one past the last slot, and 0, 1 and 4 lie below the base, where the subtraction
    // gives no slot: in unsigned arithmetic 4 - 5 would wrap to a huge index.
    for (const Case c : {Case{5, true}, Case{6, true}, Case{7, false}, Case{8, true},
                         Case{9, false}, Case{0, false}, Case{1, false}, Case{4, false}}) {
        SCOPED_TRACE(c.ordinal);
        Folder folder;
        folder.put("lib.dll", dll(exports));
        // The empty name makes the generated mod import by ordinal.
        const Report report = check(folder, {{"lib.dll", {{"", c.ordinal}}}});
        EXPECT_EQ(only(report).found, c.found);
        EXPECT_TRUE(only(report).byOrdinal);
        if (!c.found) {
            EXPECT_THAT(mirrel::modcheck::text(report),
                        HasSubstr("ordinal " + std::to_string(c.ordinal) + ": NOT FOUND"));
        }
    }
    // A name leads to its slot whatever the base, even one that no 16-bit ordinal reaches.
    exports.ordinalBase = 0xFFFFFFFF;
    Folder folder;
    folder.put("lib.dll", dll(exports));
    const Report report = check(folder, {{"lib.dll", {{"Beta"}, {"", 1}}}});
    EXPECT_TRUE(report.libraries.at(0).functions.at(0).found);
    EXPECT_FALSE(report.libraries.at(0).functions.at(1).found);
}

TEST(ModCheck, WhatDiffersFromTheClosestExportIsSaid) {
    struct Case {
        const char* what;
        std::string imported;
        std::vector<std::string> exported;
        std::string closest;
        std::string difference;
    };
    // Each import differs from its closest export in exactly one respect. In the last case the
    // export taking two floats differs in both parameters and the one taking int and float only in
    // the second, so the latter must be chosen although it isn't the first listed.
    const Case cases[] = {
        {"a const member function offered as non-const",
         "?f@C@@QEBAXXZ",
         {"?f@C@@QEAAXXZ"},
         "?f@C@@QEAAXXZ",
         "const: the mod wants a const member function, the DLL has a non-const one"},
        {"a non-const one offered as const",
         "?f@C@@QEAAXXZ",
         {"?f@C@@QEBAXXZ"},
         "?f@C@@QEBAXXZ",
         "const: the mod wants a non-const member function, the DLL has a const one"},
        {"struct for class",
         "?f@C@@QEAAXAEBUI@@@Z",
         {"?f@C@@QEAAXAEBVI@@@Z"},
         "?f@C@@QEAAXAEBVI@@@Z",
         "parameter 1: class or struct: the mod has 'struct I', the DLL 'class I'"},
        {"the nearer of two overloads",
         "?f@C@@QEAAXHH@Z",
         {"?f@C@@QEAAXMM@Z", "?f@C@@QEAAXHM@Z"},
         "?f@C@@QEAAXHM@Z",
         "parameter 2: type: the mod has 'int', the DLL 'float'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder folder;
        std::vector<std::string> exported = c.exported;
        exported.push_back("?g@C@@QEAAXXZ");  // another member: never the closest
        folder.put("lib.dll", dll(named(exported)));
        const Report report = check(folder, {{"lib.dll", {{c.imported}}}});
        const auto& function = only(report);
        EXPECT_FALSE(function.found);
        // An ASSERT, because the next line dereferences the optional.
        ASSERT_TRUE(function.closest);
        EXPECT_EQ(*function.closest, c.closest);
        // The list must hold this entry and no other: a second difference reported for the same
        // pair would fail here too.
        EXPECT_THAT(function.differences, ::testing::ElementsAre(c.difference));
        EXPECT_THAT(mirrel::modcheck::text(report), HasSubstr("    differs in " + c.difference));
    }
}

TEST(ModCheck, NamesTooLongToTakeApartAreSaidSo) {
    // A variable "int aaa...a": valid at any length.
    auto variable = [](std::size_t length) { return "?" + std::string(length - 6, 'a') + "@@3HA"; };
    // variable(n) is n bytes long: one for the question mark, n - 6 letters and five for the
    // ending. The bound itself is accepted and one byte more refused, which shows that length
    // alone decides.
    const std::size_t bound = mirrel::demangle::kMaxMangledLength;
    ASSERT_TRUE(mirrel::demangle::parse(variable(bound)));
    EXPECT_FALSE(mirrel::demangle::parse(variable(bound + 1)));
    Folder folder;
    folder.put("lib.dll", dll(named({"Other"})));
    const Report report = check(folder, {{"lib.dll", {{variable(bound + 1)}}}});
    // The numbers are written out here, so a change of kMaxMangledLength has to be made in these
    // strings as well.
    EXPECT_EQ(only(report).notTakenApart,
              "4097 bytes, longer than the 4096 of any name MSVC decorates");
    EXPECT_FALSE(only(report).demangled);
    EXPECT_THAT(mirrel::modcheck::text(report),
                HasSubstr("not taken apart: 4097 bytes, longer than the 4096"));
}

TEST(ModCheck, OneRunTakesApartABoundedAmount) {
    // Names of the longest length taken apart, each its own: 64 of them use up a run's share.
    std::vector<Import> imports;
    // 64 names of 4,096 bytes come to 262,144 bytes; the six after them show what happens once
    // that is spent.
    for (int i = 0; i < 70; ++i) {
        // The tail has eight bytes, three digits and "@@3HA", which leaves 4,087 letters to fill
        // the name to the bound. The digits make each name different, so a result kept for one
        // can't serve another.
        const std::string tail = std::to_string(100 + i) + "@@3HA";
        imports.push_back(
            {"?" + std::string(mirrel::demangle::kMaxMangledLength - 1 - tail.size(), 'a') + tail});
    }
    Folder folder;
    // The DLL is in no folder, so no export takes part: the imports alone use up the share.
    const Report report = check(folder, {{"absent.dll", imports}});
    const auto& functions = report.libraries.at(0).functions;
    ASSERT_EQ(functions.size(), 70u);
    for (std::size_t i = 0; i < functions.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(functions[i].name.size(), mirrel::demangle::kMaxMangledLength);
        // The share is spent in import order. Later names keep their full text and lose only the
        // readable form, with the reason given in its place.
        EXPECT_EQ(functions[i].demangled.has_value(), i < 64);
        EXPECT_EQ(functions[i].notTakenApart,
                  i < 64 ? "" : "the names taken apart before it used up what one run takes apart");
    }
}

TEST(ModCheck, ManyPointersAtOneNameCostThatNameOnce) {
    // Every entry of a large name table points at the same long name, and one more name
    // comes after them all (in byte order, as the loader's search needs): no cap on the
    // entries read may leave it out.
    Exports exports;
    exports.functions = {kCodeRva};
    // 1,026 bytes, so that the name also runs past byte 1,023.
    exports.texts = {std::string(1023, 'n') + "ame"};
    // Reading the text again for each of the 1,048,576 entries would go through more than 1 GB,
    // though the file holds it once.
    exports.names.assign(1 << 20, Exports::Name{0, 0, 0});
    exports.texts.push_back("omega");
    // Text 1 at offset 0, leading to function slot 0 like all the others.
    exports.names.push_back({1, 0, 0});
    Folder folder;
    folder.put("lib.dll", dll(exports));
    const Report report =
        check(folder, {{"lib.dll", {{exports.texts[0]}, {"omega"}, {exports.texts[0] + "x"}}}});
    ASSERT_EQ(report.libraries.at(0).functions.size(), 3u);
    EXPECT_TRUE(report.libraries[0].functions[0].found);
    EXPECT_TRUE(report.libraries[0].functions[1].found);
    EXPECT_FALSE(report.libraries[0].functions[2].found);
    EXPECT_EQ(report.exitCode(), 1);
}

TEST(ModCheck, NamesOverlappingBeyondTheFileAreRefused) {
    // A pointer at every offset of one long name: its suffixes hold far more bytes than the file.
    Exports exports;
    exports.functions = {kCodeRva};
    exports.texts = {std::string(1 << 16, 'n')};
    // The suffixes run from 65,536 bytes down to 1, about 2.1 GB together, while the tables and
    // the text take less than half a megabyte.
    for (std::uint32_t offset = 0; offset < (1 << 16); ++offset)
        exports.names.push_back({0, offset, 0});
    Folder folder;
    folder.put("lib.dll", dll(exports));
    const Report report = check(folder, {{"lib.dll", {{"n"}}}});
    // The last pointer does lead to the text "n", so a lookup could have succeeded. The table is
    // refused as a whole instead, and the exit code is 2, not judged, rather than 1, missing.
    EXPECT_EQ(report.exitCode(), 2);
    EXPECT_THAT(report.libraries.at(0).error, HasSubstr("its names overlap"));
    EXPECT_FALSE(only(report).found);
    EXPECT_THAT(mirrel::modcheck::text(report),
                HasSubstr("1 function(s) imported, none looked up: the DLL could not be read"));
}

// Every key of the JSON, at every level: scripts read them by name.
std::set<std::string> keys(const nlohmann::json& object) {
    // Comparing sets catches a key that was added as well as one that was dropped, whatever their
    // order.
    std::set<std::string> out;
    for (const auto& [key, value] : object.items()) out.insert(key);
    return out;
}

TEST(ModCheck, JsonKeysAreTheDocumentedOnes) {
    Folder folder;
    folder.put("lib.dll", dll(named({"?f@C@@QEAAXXZ"})));
    // A near miss, an import by ordinal and an absent DLL in one report: the keys must be the same
    // whether or not there is a value for them.
    const Report report =
        check(folder, {{"lib.dll", {{"?f@C@@QEBAXXZ"}, {"", 1}}}, {"absent.dll", {{"x"}}}});
    const nlohmann::json json = mirrel::modcheck::json(report);
    // There is no "error" key among these: at the top level it shows up in a report that was
    // refused, as in the next test.
    EXPECT_EQ(keys(json), (std::set<std::string>{"mod", "search_order", "libraries", "exit_status",
                                                 "mod_would_load"}));
    EXPECT_EQ(json["exit_status"], 1);
    EXPECT_EQ(json["mod_would_load"], false);
    const std::set<std::string> libraryKeys = {
        "name",     "found",    "path",         "folder",          "same_name_other_case",
        "api_set",  "error",    "file_version", "minimum_version", "too_old",
        "resolved", "functions"};
    ASSERT_EQ(json["libraries"].size(), 2u);
    for (const nlohmann::json& library : json["libraries"]) {
        EXPECT_EQ(keys(library), libraryKeys);
    }
    EXPECT_EQ(json["libraries"][0]["name"], "lib.dll");
    EXPECT_EQ(json["libraries"][0]["found"], true);
    EXPECT_EQ(json["libraries"][0]["folder"], "game folder");
    EXPECT_EQ(json["libraries"][1]["found"], false);
    EXPECT_EQ(json["libraries"][1]["resolved"], false);
    const std::set<std::string> functionKeys = {"name",           "ordinal",   "found",
                                                "forwarded_to",   "demangled", "closest_export",
                                                "not_taken_apart"};
    const nlohmann::json& functions = json["libraries"][0]["functions"];
    ASSERT_EQ(functions.size(), 2u);
    for (const nlohmann::json& function : functions) EXPECT_EQ(keys(function), functionKeys);
    EXPECT_EQ(functions[0]["name"], "?f@C@@QEBAXXZ");
    EXPECT_EQ(functions[0]["found"], false);
    EXPECT_EQ(functions[0]["demangled"], "public: void __cdecl C::f(void) const");
    EXPECT_EQ(keys(functions[0]["closest_export"]),
              (std::set<std::string>{"name", "demangled", "differences"}));
    EXPECT_EQ(functions[0]["closest_export"]["name"], "?f@C@@QEAAXXZ");
    // An import by ordinal has null for its name, not an empty string. Ordinal 1 is the first
    // slot, because Exports counts from 1 unless told otherwise.
    EXPECT_EQ(functions[1]["name"], nullptr);
    EXPECT_EQ(functions[1]["ordinal"], 1);
    EXPECT_EQ(functions[1]["found"], true);
}

TEST(ModCheck, FoldersThatAreNoneAreRefusedBeforeAnythingIsRead) {
    Folder folder;
    // This mod would load from the first folder alone, so the refusal below can come only from the
    // two bad folders.
    const std::string mod = folder.put("mod.dll", mod_images::mod({{"lib.dll", {{"Alpha"}}}}));
    folder.put("lib.dll", dll(named({"Alpha"})));
    const std::string absent = (fs::path(folder.path()) / "absent").string();
    // The folders are numbered from 0 in the messages: 0 is good, 1 doesn't exist, and 2 is the
    // mod file itself, which exists but is no folder.
    const Report report = mirrel::modcheck::checkMod(mod, {folder.path(), absent, mod}, readFile);
    EXPECT_EQ(report.exitCode(), 2);
    EXPECT_THAT(report.folderErrors,
                ::testing::ElementsAre("search folder 1 " + absent + ": no such folder",
                                       "search folder 2 " + mod + ": not a folder"));
    EXPECT_TRUE(report.libraries.empty());
    EXPECT_THAT(mirrel::modcheck::text(report), HasSubstr("result: NOT CHECKED"));
    // The JSON has room for one message and gives the first; folderErrors lists them both, in the
    // order of the folders.
    EXPECT_EQ(mirrel::modcheck::json(report)["error"],
              "search folder 1 " + absent + ": no such folder");
}

}  // namespace

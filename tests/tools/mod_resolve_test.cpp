// Imports resolved where the loader's own rules decide: forwarders, the name table's search,
// the file name a DLL name opens, API sets, the lookup entries' flag bits, the end of the
// descriptor list, and the folders searched.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "format/bytes.h"
#include "mod_folder.h"
#include "mod_images.h"
#include "pe_writer.h"
#include "tools/mod_check.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;
using namespace mod_images;
using mirrel::modcheck::Report;
using mod_folder::check;
using mod_folder::Folder;
using mod_folder::readFile;

// The report as a user reads it. The cases look for phrases in it, so a change to the wording of
// the text output has to be made here too.
std::string said(const Report& report) {
    return mirrel::modcheck::text(report);
}

TEST(ModResolve, ForwardersAreFollowedToTheirEnd) {
    // A 70-link chain: x.F0 -> x.F1 -> ... -> x.F69, which is code.
    std::vector<std::string> chainNames, chainForwards;
    // F0 takes 69 forwards to reach code, five more than the 64 that are followed. In byte order
    // "F10" comes before "F2", but forwarders go by function index and not by place in the name
    // table, so the sorting in named() doesn't disturb the chain.
    for (int i = 0; i < 70; ++i) {
        chainNames.push_back("F" + std::to_string(i));
        // The empty string leaves F69 as code, so the chain does end: what stops the check is its
        // length, not a cycle.
        chainForwards.push_back(i < 69 ? "lib.F" + std::to_string(i + 1) : "");
    }
    struct Case {
        const char* what;
        std::map<std::string, Exports> dlls;  // lib.dll is the one the mod imports F from
        bool found;
        // True for a cycle only. A missing target gives the same exit code, and this flag is what
        // tells the two apart.
        bool refused;
        // 0 when all is resolved, 1 when something is missing or refused, 2 when the check can't
        // tell.
        int exit;
        std::string said;            // in the text
        // Last and with a default, so that only the long chain, which starts at F0, has to name
        // its import.
        std::string imported = "F";  // from lib.dll
    };
    // The messages list each step followed, and for a cycle they end with the first step met
    // twice. In b.G -> b.H -> b.G the import F is never met again, so comparing each step with the
    // start alone would miss that cycle. Exceeding the bound proves neither a cycle nor a missing
    // function, hence exit code 2 there.
    const Case cases[] = {
        {"to code in another DLL",
         {{"lib.dll", forwarding({"F"}, {"other.G"})}, {"other.dll", named({"G"})}},
         true,
         false,
         0,
         "result: OK"},
        {"to an ordinal of another DLL",
         {{"lib.dll", forwarding({"F"}, {"other.#2"})}, {"other.dll", named({"A", "B"})}},
         true,
         false,
         0,
         "result: OK"},
        {"through two DLLs",
         {{"lib.dll", forwarding({"F"}, {"b.G"})},
          {"b.dll", forwarding({"G"}, {"c.H"})},
          {"c.dll", named({"H"})}},
         true,
         false,
         0,
         "result: OK"},
        {"to a DLL that is not there",
         {{"lib.dll", forwarding({"F"}, {"absent.G"})}},
         false,
         false,
         1,
         "  F: NOT FOUND: forwarded to absent.G, and absent.dll is in no folder searched"},
        {"to a function its DLL lacks",
         {{"lib.dll", forwarding({"F"}, {"other.G"})}, {"other.dll", named({"H"})}},
         false,
         false,
         1,
         "other.dll does not export"},
        {"to an ordinal its DLL lacks",
         {{"lib.dll", forwarding({"F"}, {"other.#3"})}, {"other.dll", named({"A", "B"})}},
         false,
         false,
         1,
         "forwarded to other.#3, which"},
        {"at the end of a chain, to a function that is not there",
         {{"lib.dll", forwarding({"F"}, {"b.G"})},
          {"b.dll", forwarding({"G"}, {"c.H"})},
          {"c.dll", named({"I"})}},
         false,
         false,
         1,
         "forwarded to b.G -> c.H, which"},
        {"to itself",
         {{"lib.dll", forwarding({"F"}, {"lib.F"})}},
         false,
         true,
         1,
         "  F: REFUSED: forwarded to lib.F -> lib.F: a cycle, which the loader follows until its "
         "stack overflows"},
        {"in a cycle through another DLL",
         {{"lib.dll", forwarding({"F"}, {"b.G"})}, {"b.dll", forwarding({"G"}, {"lib.F"})}},
         false,
         true,
         1,
         "forwarded to b.G -> lib.F -> b.G: a cycle"},
        {"in a cycle that does not pass the import",
         {{"lib.dll", forwarding({"F"}, {"b.G"})},
          {"b.dll", forwarding({"G", "H"}, {"b.H", "b.G"})}},
         false,
         true,
         1,
         "forwarded to b.G -> b.H -> b.G: a cycle"},
        {"naming no DLL",
         {{"lib.dll", forwarding({"F"}, {"nodot"})}},
         false,
         false,
         1,
         "forwarded to nodot, which names no DLL"},
        {"past the bound, not judged",
         {{"lib.dll", forwarding(chainNames, chainForwards)}},
         false,
         false,
         2,
         "NOT CHECKED: forwarded more than 64 times",
         "F0"},
        {"to an API set with no file, not judged",
         {{"lib.dll", forwarding({"F"}, {"api-ms-win-core-madeup-l1-1-0.G"})}},
         false,
         false,
         2,
         "api-ms-win-core-madeup-l1-1-0.dll is an API set with no file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder folder;
        // Each DLL gets a file under its own name in the one folder, so a forwarder to "other.G"
        // is looked for in other.dll.
        for (const auto& [name, exports] : c.dlls) folder.put(name, dll(exports));
        const Report report = check(folder, {{"lib.dll", {{c.imported}}}});
        ASSERT_EQ(report.libraries.size(), 1u);
        ASSERT_EQ(report.libraries[0].functions.size(), 1u);
        const auto& function = report.libraries[0].functions[0];
        EXPECT_EQ(function.found, c.found);
        EXPECT_EQ(function.refused, c.refused);
        // Each case starts at a forwarded export, and the forwarder is recorded even when
        // following it fails.
        EXPECT_TRUE(function.forwarder);
        EXPECT_EQ(report.exitCode(), c.exit);
        EXPECT_THAT(said(report), HasSubstr(c.said));
    }
}

TEST(ModResolve, NamesAreLookedUpByTheHintThenABinarySearch) {
    // Two names out of byte order: "b" before "a". The search meets "b" first and turns
    // below it, where nothing is; only the hint reaches "a".
    Exports unsorted;
    unsorted.functions = {kCodeRva, kCodeRva};
    unsorted.texts = {"b", "a"};
    // Each entry is text, offset into it and function: entry 0 is "b" for slot 0, entry 1 is "a"
    // for slot 1.
    unsorted.names = {{0, 0, 0}, {1, 0, 1}};
    Exports emptySlot = named({"a", "b"});
    emptySlot.functions[1] = 0;  // "b" leads to a slot that exports nothing
    struct Case {
        const char* what;
        // A reference, so some cases use the two tables above and others a temporary from named().
        // Brace initialization of this plain struct keeps such a temporary alive as long as the
        // array; a constructor taking the reference would not.
        const Exports& exports;
        // Written as name, ordinal, hint: {"a", 0, 1} asks for "a" with hint 1, and its ordinal
        // goes unused because the name isn't empty.
        Import import;
        bool found;
    };
    // A hint is only a first try. If it points at another name, or past the table like 7 in a
    // table of two, the search decides. "b" with hint 1 meets "a" there, then is found by the
    // search at entry 0. In the last case the name matches at once, but its slot holds 0, so a
    // matching name alone isn't enough.
    const Case cases[] = {
        {"out of order, the hint right", unsorted, {"a", 0, 1}, true},
        {"out of order, the hint wrong", unsorted, {"a", 0, 0}, false},
        {"out of order, the hint past the table", unsorted, {"a", 0, 7}, false},
        {"out of order, but met by the search", unsorted, {"b", 0, 1}, true},
        {"in order, the hint wrong", named({"a", "b", "c", "d", "e"}), {"d", 0, 0}, true},
        {"in order, the hint past the table", named({"a", "b", "c"}), {"c", 0, 900}, true},
        {"a name of an empty slot", emptySlot, {"b", 0, 1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder folder;
        folder.put("lib.dll", dll(c.exports));
        const Report report = check(folder, {{"lib.dll", {c.import}}});
        ASSERT_EQ(report.libraries.at(0).functions.size(), 1u);
        EXPECT_EQ(report.libraries[0].functions[0].found, c.found);
        // The DLL itself is there in each case, so a lookup that fails makes the exit code 1, not
        // 2.
        EXPECT_EQ(report.exitCode(), c.found ? 0 : 1);
    }
}

TEST(ModResolve, DllNamesOpenTheFileTheLoaderOpens) {
    struct Case {
        const char* what;
        std::string imported;
        std::string file;  // the only DLL in the folder
        bool found;
    };
    // A name without an extension gets .dll, so "lib" opens lib.dll and never a file called just
    // lib. Dots and spaces at the end are dropped, also when mixed: "lib.dll. ." comes down to
    // lib.dll. An extension already there stays, so "lib.drv" doesn't open lib.drv.dll.
    const Case cases[] = {
        {"no extension, a file of that bare name", "lib", "lib", false},
        {"no extension, the file with .dll", "lib", "lib.dll", true},
        {"a trailing dot", "lib.dll.", "lib.dll", true},
        {"a trailing space", "lib.dll ", "lib.dll", true},
        {"trailing dots and spaces", "lib.dll. .", "lib.dll", true},
        {"another extension kept", "lib.drv", "lib.drv", true},
        {"another extension, not completed", "lib.drv", "lib.drv.dll", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder folder;
        folder.put(c.file, dll(named({"Alpha"})));
        const Report report = check(folder, {{c.imported, {{"Alpha"}}}});
        ASSERT_EQ(report.libraries.size(), 1u);
        // The function is exported in each case, so whether the mod loads depends on the file name
        // alone.
        EXPECT_EQ(report.libraries[0].path.has_value(), c.found);
        EXPECT_EQ(report.exitCode(), c.found ? 0 : 1);
    }
}

TEST(ModResolve, ApiSetsWithoutAFileAreNotJudged) {
    // The prefix is recognised without the extension and in capitals too. The loop variable is a
    // std::string of its own because the list holds plain character pointers.
    for (const std::string name : {"api-ms-win-core-madeup-l1-1-0.dll", "ext-ms-win-madeup-l1-1-0",
                                   "API-MS-WIN-CORE-SYNCH-L1-2-0.DLL"}) {
        SCOPED_TRACE(name);
        Folder folder;
        const Report report = check(folder, {{name, {{"NoDllHasThis"}}}});
        EXPECT_TRUE(report.libraries.at(0).apiSet);
        EXPECT_FALSE(report.libraries[0].resolved());
        // Not 1: Windows may resolve such a name without a file, so its absence from the folders
        // doesn't prove that the mod fails.
        EXPECT_EQ(report.exitCode(), 2);
        EXPECT_THAT(said(report), HasSubstr("NOT CHECKED: an API set, and no file of this name"));
        EXPECT_THAT(said(report), HasSubstr("result: NOT CHECKED: 1 API set(s) this tool cannot "
                                            "resolve"));
        // False here means not shown to load. A script that must tell this from a real failure has
        // to read exit_status as well.
        EXPECT_EQ(mirrel::modcheck::json(report)["mod_would_load"], false);
    }
    // With its file in a folder, an API set is judged as any DLL: its forwarders followed.
    Folder folder;
    // Only Sleep ends in code. Wait is forwarded to a function that base.dll doesn't export, and
    // None isn't exported here at all, so two of the three imports fail.
    folder.put("api-ms-win-core-synch-l1-2-0.dll",
               dll(forwarding({"Sleep", "Wait"}, {"base.Sleep", "base.Wait"})));
    folder.put("base.dll", dll(named({"Sleep"})));
    const Report report =
        check(folder, {{"api-ms-win-core-synch-l1-2-0.dll", {{"Sleep"}, {"Wait"}, {"None"}}}});
    // The flag stands for an API set without a file, not for the form of the name.
    EXPECT_FALSE(report.libraries.at(0).apiSet);
    ASSERT_EQ(report.libraries[0].functions.size(), 3u);
    EXPECT_TRUE(report.libraries[0].functions[0].found);
    EXPECT_FALSE(report.libraries[0].functions[1].found);
    EXPECT_FALSE(report.libraries[0].functions[2].found);
    EXPECT_EQ(report.exitCode(), 1);
}

// Reads one lookup entry, so that a test can add a bit to it and leave the address it holds as it
// was.
std::uint64_t get64(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return mirrel::format::View(bytes).u64(at);
}

TEST(ModResolve, LookupEntriesAreReadWithTheLoadersFlagBits) {
    struct Case {
        const char* what;
        std::uint64_t added;  // or'ed into the first lookup entry, a name's
        bool readable;
        bool byOrdinal;
    };
    // Without the top bit the whole entry counts as the address of the name. A reader that masked
    // bits 31, 40 or 62 away would find Alpha and call the mod good, where the loader would go to
    // an address outside the image.
    const Case cases[] = {
        {"as written", 0, true, false},
        {"bit 31 above the name's address", std::uint64_t{1} << 31, false, false},
        {"bit 40", std::uint64_t{1} << 40, false, false},
        {"bit 62", std::uint64_t{1} << 62, false, false},
        {"bit 63: the ordinal flag, the ordinal its low 16 bits", std::uint64_t{1} << 63, true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder folder;
        folder.put("lib.dll", dll(named({"Alpha"})));
        std::vector<std::uint8_t> mod = mod_images::mod({{"lib.dll", {{"Alpha"}}}});
        // One library means two descriptors of 20 bytes, its own and the empty one that ends the
        // list, so its lookup table starts 40 bytes into the data.
        const std::size_t entry = idataOffset(mod) + 2 * 20;  // after two descriptors
        pe_writer::put(mod, entry, get64(mod, entry) | c.added, 8);
        const std::string path = folder.put("mod.dll", mod);
        // check() would generate a mod.dll of its own over the changed one, so checkMod is called
        // directly.
        const Report report = mirrel::modcheck::checkMod(path, {folder.path()}, readFile);
        if (!c.readable) {
            EXPECT_EQ(report.exitCode(), 2);
            // The error belongs to the report and not to one function: an entry that can't be read
            // fails the mod as a whole.
            EXPECT_THAT(report.error, HasSubstr("lib.dll has an import name outside the image, "
                                                "where the loader faults"));
            continue;
        }
        ASSERT_EQ(report.libraries.size(), 1u);
        ASSERT_EQ(report.libraries[0].functions.size(), 1u);
        EXPECT_EQ(report.libraries[0].functions[0].byOrdinal, c.byOrdinal);
        if (c.byOrdinal) {
            const std::uint64_t value = get64(mod, entry);
            // The entry still holds the address of the name below the flag, so the ordinal is the
            // low 16 bits of that address. It is an arbitrary number, which is why nothing is
            // asked about its being found.
            EXPECT_EQ(report.libraries[0].functions[0].ordinal, value & 0xFFFF);
        } else {
            EXPECT_TRUE(report.libraries[0].functions[0].found);
        }
    }
}

TEST(ModResolve, TheDescriptorListEndsWhereTheLoadersDoes) {
    struct Case {
        const char* what;
        std::size_t descriptor;
        // 0 is the lookup table, 12 the name of the DLL and 16 the address table, the three fields
        // that mod() fills in.
        std::size_t field;  // offset in the descriptor zeroed
        std::size_t libraries;
    };
    // A zero name or address table ends the list at that descriptor, which isn't counted: zeroed
    // in descriptor 1 it leaves one library, in descriptor 0 none. A zero lookup table doesn't end
    // it. mod() points both tables at the same entries, so Beta is still read through the address
    // table.
    const Case cases[] = {
        {"the second without a name", 1, 12, 1},
        {"the second without an address table", 1, 16, 1},
        {"the first without a name", 0, 12, 0},
        {"the second without a lookup table: it reads the address table", 1, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder folder;
        folder.put("lib.dll", dll(named({"Alpha"})));
        folder.put("two.dll", dll(named({"Beta"})));
        std::vector<std::uint8_t> mod = mod_images::mod(
            {{"lib.dll", {{"Alpha"}}}, {"two.dll", {{"Beta"}}}, {"absent.dll", {{"x"}}}});
        // The third names a DLL that is nowhere: read, it makes the verdict MISSING.
        pe_writer::put32(mod, idataOffset(mod) + 20 * c.descriptor + c.field, 0);
        // True for the last case only. The list goes on past the second descriptor there, so it
        // would reach absent.dll and the exit code would be 1.
        if (c.libraries == 2) {
            // Ending the list before the third instead: its address table gone.
            pe_writer::put32(mod, idataOffset(mod) + 20 * 2 + 16, 0);
        }
        const std::string path = folder.put("mod.dll", mod);
        const Report report = mirrel::modcheck::checkMod(path, {folder.path()}, readFile);
        EXPECT_EQ(report.libraries.size(), c.libraries);
        // This holds for the case with no libraries too: a mod that imports nothing has nothing
        // missing.
        EXPECT_EQ(report.exitCode(), 0);
        EXPECT_THAT(said(report), Not(HasSubstr("absent.dll")));
    }
}

// The loader tries to open a folder of the DLL's name as the DLL, fails, and stops there:
// the real DLL in a later folder is never reached.
TEST(ModResolve, AFolderNamedLikeADllEndsTheSearch) {
    Folder game, system;
    // The capitals also show that a folder is matched without regard to case, just as a file is.
    fs::create_directories(fs::path(game.path()) / "LIB.dll");
    system.put("lib.dll", dll(named({"Alpha"})));
    const std::string mod = game.put("mod.dll", mod_images::mod({{"lib.dll", {{"Alpha"}}}}));
    const Report report = mirrel::modcheck::checkMod(mod, {game.path(), system.path()}, readFile);
    ASSERT_TRUE(report.libraries.at(0).path);
    EXPECT_EQ(*report.libraries[0].path, (fs::path(game.path()) / "LIB.dll").string());
    EXPECT_EQ(report.libraries[0].folder, "game folder");
    EXPECT_THAT(report.libraries[0].error,
                HasSubstr("LIB.dll: a folder, not a DLL: the loader's search stops at it"));
    EXPECT_FALSE(report.libraries[0].resolved());
    // 2 and not 1: the DLL was never read, so nothing is known about its exports.
    EXPECT_EQ(report.exitCode(), 2);
    // Behind a DLL found first, a folder of its name is never reached.
    Folder first, later;
    first.put("lib.dll", dll(named({"Alpha"})));
    fs::create_directories(fs::path(later.path()) / "lib.dll");
    // The mod still lies in the first test folder, next to the folder LIB.dll. That doesn't
    // matter, because only the folders passed here are searched, not the one the mod is in.
    const Report found = mirrel::modcheck::checkMod(mod, {first.path(), later.path()}, readFile);
    EXPECT_EQ(found.exitCode(), 0);
}

TEST(ModResolve, ALoneSearchFolderIsNotCalledTheGameFolder) {
    Folder folder;
    folder.put("lib.dll", dll(named({"Alpha"})));
    const std::string mod = folder.put("mod.dll", mod_images::mod({{"lib.dll", {{"Alpha"}}}}));
    // The last argument says whether the first folder is the game's own. With false and a single
    // folder, the report calls it just the search folder.
    const Report lone = mirrel::modcheck::checkMod(mod, {folder.path()}, readFile, false);
    EXPECT_EQ(lone.libraries.at(0).folder, "search folder");
    EXPECT_THAT(said(lone), HasSubstr("lib.dll: found in the search folder, "));
    EXPECT_THAT(said(lone), Not(HasSubstr("game folder")));
    const std::string absent = (fs::path(folder.path()) / "absent").string();
    const Report missing = mirrel::modcheck::checkMod(mod, {absent}, readFile, false);
    EXPECT_THAT(missing.folderErrors,
                ::testing::ElementsAre("the search folder " + absent + ": no such folder"));
    // The game's own folder, and the first of several --search folders, keep the name.
    const Report game = mirrel::modcheck::checkMod(mod, {folder.path()}, readFile, true);
    EXPECT_EQ(game.libraries.at(0).folder, "game folder");
    // The same folder twice is enough: the number of folders decides the wording, not what they
    // hold.
    const Report first =
        mirrel::modcheck::checkMod(mod, {folder.path(), folder.path()}, readFile, false);
    EXPECT_EQ(first.libraries.at(0).folder, "game folder");
    EXPECT_THAT(said(first), HasSubstr(" (game folder)"));
}

TEST(ModResolve, TheMissingVerdictSaysWhatIsMissing) {
    Folder folder;
    // Alpha has an empty forwarder and stays code; Cycle leads back to itself.
    folder.put("lib.dll", dll(forwarding({"Alpha", "Cycle"}, {"", "lib.Cycle"})));
    struct Case {
        const char* what;
        std::vector<Library> imports;
        std::string verdict;
    };
    // Functions of an absent DLL count as unresolved too, so x and y give 2 next to the 1 DLL.
    // Those lost to a cycle are part of the total and not added to it: Cycle and Beta make 2, 1 of
    // them through a cycle.
    const Case cases[] = {
        {"a function",
         {{"lib.dll", {{"Alpha"}, {"Beta"}}}},
         "result: MISSING: the mod would fail to load (1 function(s) unresolved)"},
        {"a DLL",
         {{"lib.dll", {{"Alpha"}}}, {"absent.dll", {{"x"}, {"y"}}}},
         "result: MISSING: the mod would fail to load (2 function(s) unresolved; 1 DLL(s) in no "
         "folder searched)"},
        {"a cycle",
         {{"lib.dll", {{"Cycle"}, {"Beta"}}}},
         "result: MISSING: the mod would fail to load (2 function(s) unresolved, 1 of them "
         "through a cycle of forwarders)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases can share the folder: check() overwrites mod.dll each time, and lib.dll stays
        // the same.
        const Report report = check(folder, c.imports);
        EXPECT_EQ(report.exitCode(), 1);
        // The line break makes sure that the verdict ends there, with no further clause about
        // something that isn't missing.
        EXPECT_THAT(said(report), HasSubstr(c.verdict + "\n"));
        EXPECT_THAT(said(report), Not(HasSubstr(", or ")));
    }
}

#ifndef _WIN32
// A folder its user cannot list: as root, a child that has given up root checks it.
TEST(ModResolve, AFolderThatCannotBeListedIsNotChecked) {
    Folder folder;
    folder.put("lib.dll", dll(named({"Alpha"})));
    const std::string mod = folder.put("mod.dll", mod_images::mod({{"lib.dll", {{"Alpha"}}}}));
    const fs::path locked = fs::path(folder.path()) / "locked";
    fs::create_directories(locked);
    // With mode 0 not even the owner may list the folder, but root still can, which is why root
    // has to be given up first.
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    // A process that has given up root this way can't take it back, so a child does it and the
    // parent keeps the rights it needs to clean up.
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // The group goes first, because without root the process could no longer change it. A user
        // who isn't root skips both calls and runs the check as is.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(10);
        // lib.dll is in the second folder, but that must not help: one folder that can't be listed
        // leaves the whole check undone.
        const Report report =
            mirrel::modcheck::checkMod(mod, {locked.string(), folder.path()}, readFile);
        // The message must start with these words; what follows is the system's own reason, which
        // is left open.
        const bool right = report.folderErrors.size() == 1 &&
                           report.folderErrors[0].find("the game folder " + locked.string() +
                                                       ": cannot be listed: ") == 0 &&
                           said(report).find("result: NOT CHECKED") != std::string::npos;
        // _exit ends the child without running destructors, so its copy of the Folder doesn't
        // delete the files the parent still uses. A failed EXPECT in the child would be lost to
        // the parent, so the result travels as the exit code.
        _exit(report.exitCode() == 2 && right ? 0 : 11);
    }
    int status = 0;
    // The wait comes before the folder is unlocked, or the child might still find it open.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Unlocked before the checks that follow, since a failed ASSERT leaves the test at once and
    // the folder must then be open for its removal.
    chmod(locked.c_str(), 0700);
    // A child ended by a signal has no exit code to read, so that is ruled out first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: could not give up root; 11: the verdict was wrong";
}
#endif

}  // namespace

// What undecorating a name could make, worked out before anything is made: never less than
// the demangler renders, and past the limit only for names that render past it.
#include "pdb/name_bound.h"

#include <gtest/gtest.h>
#include <llvm/Demangle/MicrosoftDemangle.h>
#include <llvm/Demangle/MicrosoftDemangleNodes.h>

#include <string>

#include "tools/demangle.h"

namespace {

std::size_t rendered(const std::string& name) {
    llvm::ms_demangle::Demangler demangler;
    std::string_view rest = name;
    llvm::ms_demangle::SymbolNode* symbol = demangler.parse(rest);
    if (demangler.Error || symbol == nullptr) return 0;
    return symbol->toString(llvm::ms_demangle::OF_Default).size();
}

// `levels` class templates, each naming the one inside it twice by back-reference: three
// times the text per level.
std::string exponential(int levels) {
    std::string type = "V?$A@H@@";
    for (int level = 0; level < levels; ++level) type = "V?$A@" + type + "V1@V1@@@";
    return "?SprintPressed@Y@@QEAAX" + type + "@Z";
}

// Names as linkers write them, one of each shape the bound follows.
TEST(NameBound, RealNamesAreBoundedFromAboveAndTakenApart) {
    const char* const names[] = {
        "?SprintPressed@AFGCharacterPlayer@@QEAAXXZ",
        "??0?$Matcher@AEBV?$basic_string@DU?$char_traits@D@std@@V?$allocator@D@2@@std@@@testing@@"
        "QEAA@AEBV?$basic_string@DU?$char_traits@D@std@@V?$allocator@D@2@@std@@@Z",
        "??$HandleExceptionsInMethodIfSupported@VTest@testing@@X@internal@testing@@YAXPEAVTest@1@"
        "P821@EAAXXZPEBD@Z",
        "??$?0Uwchar_codecvt@?1??FOpen@posix@internal@testing@@YAPEAU_iobuf@@PEBD0@Z@@locale@std@@"
        "QEAA@AEBV01@PEBUwchar_codecvt@?1??FOpen@posix@internal@testing@@YAPEAU_iobuf@@PEBD1@Z@@Z",
        "??$_Emplace_reallocate@AEBVpath@filesystem@std@@@?$vector@Vpath@filesystem@std@@V?$"
        "allocator@Vpath@filesystem@std@@@3@@std@@AEAAPEAVpath@filesystem@1@QEAV231@AEBV231@@Z",
        "??_7?$ElementsAreMatcherImpl@AEAY03$$CBE@internal@testing@@6B@",
        "??_R0?AVbad_alloc@std@@@8",
        "??_R17?0A@EA@?$_Iosb@H@std@@8",
        "??_G?$ElementsAreMatcherImpl@AEAY03$$CBE@internal@testing@@UEAAPEAXI@Z",
        "??_C@_02PJKHMPGD@$1?$AA@",
    };
    for (const std::string name : names) {
        SCOPED_TRACE(name);
        const std::size_t size = rendered(name);
        ASSERT_NE(size, 0u);
        EXPECT_GE(mirrel::pdb::renderBound(name), size);
        EXPECT_TRUE(mirrel::pdb::renderable(name));
    }
}

TEST(NameBound, BackReferencedInstantiationsPastTheLimitAreNotTakenApart) {
    for (const int levels : {1, 3, 6}) {
        SCOPED_TRACE(levels);
        const std::string name = exponential(levels);
        EXPECT_GE(mirrel::pdb::renderBound(name), rendered(name));
        EXPECT_TRUE(mirrel::pdb::renderable(name));
        EXPECT_TRUE(mirrel::demangle::parse(name));
    }
    // 12 levels render to 48 MB; 16 to gigabytes, which the demangler would abort on.
    for (const int levels : {12, 16}) {
        SCOPED_TRACE(levels);
        const std::string name = exponential(levels);
        EXPECT_FALSE(mirrel::pdb::renderable(name));
        EXPECT_EQ(mirrel::pdb::renderBound(name), mirrel::pdb::kRenderLimit + 1);
        EXPECT_FALSE(mirrel::demangle::parse(name));
    }
}

}  // namespace

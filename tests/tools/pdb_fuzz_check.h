// What the program-database lookup must hold on any bytes: no crash, no read outside them,
// no hang, and either symbols or the reason the file is unreadable, one answer per name,
// each of the name asked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "pdb/pdb.h"
#include "size/sprint_intercept.h"

namespace pdb_fuzz {

[[noreturn]] inline void fail(const char* why) {
    std::fprintf(stderr, "pdb fuzz: %s\n", why);
    std::abort();
}

inline void checkLookup(const std::uint8_t* data, std::size_t size) {
    const mirrel::pdb::Result result = mirrel::pdb::lookupBytes(
        data, size, {mirrel::kSprintPressedSymbol, mirrel::kSprintReleasedSymbol});
    if (!result.error.empty()) {
        if (!result.symbols.empty()) fail("symbols from an unreadable file");
        return;
    }
    if (result.symbols.size() != 2) fail("not one answer per name");
    for (const auto& symbol : result.symbols) {
        if (!symbol) continue;
        if (symbol->name != mirrel::kSprintPressedSymbol &&
            symbol->name != mirrel::kSprintReleasedSymbol) {
            fail("a symbol of another name");
        }
        if (symbol->from != "procedure" && symbol->from != "public") fail("an unknown record");
    }
}

}  // namespace pdb_fuzz

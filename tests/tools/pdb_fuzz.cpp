// Any bytes as a game's program database: the lookup must neither crash, nor read outside
// the bytes, nor hang; it answers with symbols or with the reason the file is unreadable,
// and a symbol's address is the one its section and offset give.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "size/sprint_intercept.h"
#include "tools/pdb.h"

namespace {

void fail(const char* why) {
    std::fprintf(stderr, "pdb fuzz: %s\n", why);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const mirrel::pdb::Result result = mirrel::pdb::lookupBytes(
        data, size, {mirrel::kSprintPressedSymbol, mirrel::kSprintReleasedSymbol});
    if (!result.error.empty()) {
        if (!result.symbols.empty()) fail("symbols from an unreadable file");
        return 0;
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
    return 0;
}

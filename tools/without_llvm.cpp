// The Windows build has no LLVM to link: it reads no program database, and says so where it
// reports on one.
#include "tools/pdb.h"

namespace mirrel::pdb {

bool available() {
    return false;
}

Result lookup(const std::string&, const std::vector<std::string>&) {
    Result result;
    result.error = "this build of mirrel-check reads no program database";
    return result;
}

Result lookupBytes(const std::uint8_t*, std::size_t, const std::vector<std::string>&) {
    return lookup({}, {});
}

}  // namespace mirrel::pdb

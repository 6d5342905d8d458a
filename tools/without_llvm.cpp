// The Windows build has no LLVM to link: it reads neither program databases nor mangled
// names, and says so where it reports on them.
#include "tools/demangle.h"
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

namespace mirrel::demangle {

bool available() {
    return false;
}
std::optional<Name> parse(std::string_view) {
    return std::nullopt;
}
std::vector<std::string> differences(const Name&, const Name&) {
    return {};
}

}  // namespace mirrel::demangle

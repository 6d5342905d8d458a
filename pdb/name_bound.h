// How much undecorating a Microsoft-mangled name could make, worked out without doing it.
// The demangler memorises each back-referenced template instantiation as its rendered text,
// so a few hundred bytes of name can render to gigabytes; the bounds on what it reads do not
// bound what it makes.
#pragma once

#include <cstdint>
#include <string_view>

namespace mirrel::pdb {

// Past this many bytes of rendered text (the bound below), a name is not taken apart.
inline constexpr std::uint64_t kRenderLimit = std::uint64_t{64} << 10;

// An upper bound on the text the demangler renders for `mangled`, memorised names included;
// any value past `limit` is reported as limit + 1.
std::uint64_t renderBound(std::string_view mangled, std::uint64_t limit = kRenderLimit);

inline bool renderable(std::string_view mangled) {
    return renderBound(mangled) <= kRenderLimit;
}

}  // namespace mirrel::pdb

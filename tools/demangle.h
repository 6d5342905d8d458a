// MSVC-mangled names taken apart with LLVM's Microsoft demangler (vendored), for saying why an
// import is missing: which part of a declaration differs from what a DLL exports.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirrel::demangle {

struct Name {
    std::string full;           // as undecorated names are shown
    std::string qualifiedName;  // "Namespace::Class::member", the symbol service's name
    bool function = false;
    std::string callingConvention;
    bool constMember = false;
    bool volatileMember = false;
    std::string access;  // "public", "private", "protected" or "" (not a member)
    std::string kind;    // "static", "virtual" or "" (also for variables: their storage)
    std::string returnType;
    std::vector<std::string> parameters;
    std::string variableType;  // of a variable
};

// MSVC writes no decorated name longer than this (it shortens longer ones to a hash), and the
// demangler's time grows with the square of a name's nesting: longer names are not taken apart.
inline constexpr std::size_t kMaxMangledLength = 4096;

// Whether `name` is longer than what is taken apart.
inline bool tooLong(std::string_view name) {
    return name.size() > kMaxMangledLength;
}

// The parts of an MSVC-mangled name; nothing for a name that is not one, not valid, too
// long to take apart, or one that could render to more than pdb::kRenderLimit bytes.
std::optional<Name> parse(std::string_view mangled);

// What differs between the declaration a module asks for and one a DLL offers, one short
// phrase each ("parameter 1: class or struct: ..."), most telling first.
std::vector<std::string> differences(const Name& wanted, const Name& offered);

}  // namespace mirrel::demangle

// A game's program database (PDB) as the symbol service reads it: its identity, and the
// address of a function by the undecorated name the module asks for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mirrel::msf {
class Source;
}

namespace mirrel::pdb {

// More than any game's program database holds; the file is read only where a lookup needs
// it, so memory follows what the lookup touches.
inline constexpr std::uint64_t kFileLimit = std::uint64_t{16} << 30;
// The symbol service's longest name (MAX_SYM_NAME): a public with a longer decorated name is
// one it cannot match, and is passed over without being undecorated.
inline constexpr std::size_t kNameLimit = 2000;

struct Symbol {
    std::string name;
    std::string recordName;  // the name in the record: the same, or the public's mangled name
    std::string from;        // "procedure" (the globals' index) or "public"
    std::uint16_t segment = 0;
    std::uint32_t offset = 0;
    std::optional<std::uint32_t> rva;  // when the database's section headers place it
};

struct Result {
    std::string error;            // the file is damaged or no program database: nothing else holds
    std::string guid;             // {XXXXXXXX-...}, as the executable's CodeView record writes it
    std::uint32_t age = 0;        // the debug information's (the info stream's when it has none)
    std::uint32_t infoAge = 0;    // the info stream's, which some symbol services judge by
    bool scannedPublics = false;  // a name missing from the index sent the lookup through all
    std::vector<std::optional<Symbol>> symbols;  // one per name asked, in order
};

// Looks up each undecorated name ("Class::Member") as the symbol service matches it: a
// procedure of exactly that name, else a public whose name, undecorated to its name alone,
// is exactly that. Damage gives `error`; memory running out throws std::bad_alloc.
Result lookup(const std::string& path, const std::vector<std::string>& names);
// The same through the globals' procedure index alone: a name found only among the publics
// is not found, and the symbol records are never read whole.
Result lookupProcedures(const std::string& path, const std::vector<std::string>& names);
// The same on a file opened by the caller, through the platform's own calls.
Result lookupProcedures(msf::Source& source, const std::vector<std::string>& names);
Result lookupBytes(const std::uint8_t* data, std::size_t size,
                   const std::vector<std::string>& names);

}  // namespace mirrel::pdb

// A game's program database (PDB) as the symbol service reads it: its identity, and the
// address of a function by the undecorated name the module asks for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mirrel::pdb {

// More than any game's program database holds; the file is mapped, not read, so only the
// pages a lookup touches are ever in memory.
inline constexpr std::uint64_t kFileLimit = std::uint64_t{16} << 30;

struct Symbol {
    std::string name;
    std::string recordName;  // the name in the record: the same, or the public's mangled name
    std::string from;        // "procedure" (the globals' index) or "public"
    std::uint16_t segment = 0;
    std::uint32_t offset = 0;
    std::optional<std::uint32_t> rva;  // when the database's section headers place it
};

struct Result {
    std::string error;  // the file is damaged or no program database: nothing else holds
    std::string guid;   // {XXXXXXXX-...}, as the executable's CodeView record writes it
    std::uint32_t age = 0;
    bool scannedPublics = false;  // a name missing from the index sent the lookup through all
    std::vector<std::optional<Symbol>> symbols;  // one per name asked, in order
};

// Whether this build of the tool reads program databases (it needs LLVM).
bool available();

// Looks up each undecorated name ("Class::Member") as the symbol service matches it: a
// procedure of exactly that name, else a public whose name, undecorated to its name alone,
// is exactly that.
Result lookup(const std::string& path, const std::vector<std::string>& names);
Result lookupBytes(const std::uint8_t* data, std::size_t size,
                   const std::vector<std::string>& names);

}  // namespace mirrel::pdb

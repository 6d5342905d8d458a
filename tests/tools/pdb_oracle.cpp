// LLVM's own PDB reader as the oracle for the tool's: for every program database under a
// folder, the names of its procedures and publics (400 of each) are looked up by both, which
// must agree on the GUID, the age, and each name's record, section:offset and RVA (or on the
// file being damaged). With --mutations N, each file's fixed series of N mutations instead:
// both must agree on every file both read, and ours may call damaged only what LLVM's
// reader cannot read, or what is damaged in a way listed below.
// Usage: pdb_oracle [--mutations N] FOLDER_OR_FILE... (exit 0 agree, 1 a difference, 77
// nothing to read)
#include <llvm/DebugInfo/CodeView/GUID.h>
#include <llvm/DebugInfo/CodeView/SymbolDeserializer.h>
#include <llvm/DebugInfo/CodeView/SymbolRecord.h>
#include <llvm/DebugInfo/MSF/MappedBlockStream.h>
#include <llvm/DebugInfo/PDB/Native/DbiModuleDescriptor.h>
#include <llvm/DebugInfo/PDB/Native/DbiModuleList.h>
#include <llvm/DebugInfo/PDB/Native/DbiStream.h>
#include <llvm/DebugInfo/PDB/Native/GlobalsStream.h>
#include <llvm/DebugInfo/PDB/Native/Hash.h>
#include <llvm/DebugInfo/PDB/Native/InfoStream.h>
#include <llvm/DebugInfo/PDB/Native/ModuleDebugStream.h>
#include <llvm/DebugInfo/PDB/Native/PDBFile.h>
#include <llvm/DebugInfo/PDB/Native/PublicsStream.h>
#include <llvm/DebugInfo/PDB/Native/SymbolStream.h>
#include <llvm/Demangle/MicrosoftDemangle.h>
#include <llvm/Demangle/MicrosoftDemangleNodes.h>
#include <llvm/Object/COFF.h>
#include <llvm/Support/BinaryByteStream.h>
#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Support/raw_ostream.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>

#include "pdb/pdb.h"
#include "pdb_mutate.h"

namespace mirrel::pdb_oracle {

using pdb::Result;
using pdb::Symbol;

namespace {

namespace cv = llvm::codeview;
namespace native = llvm::pdb;

// Hash records are eight bytes on disk; their bucket offsets count twelve, the size of the
// record in the original writer's memory.
constexpr std::uint32_t kBucketRecordSize = 12;

std::string message(llvm::Error error) {
    std::string text = llvm::toString(std::move(error));
    return text.empty() ? "unreadable" : text;
}

// LLVM's own text for it, so that ours is checked rather than copied.
std::string guidText(const cv::GUID& guid) {
    std::string text;
    llvm::raw_string_ostream out(text);
    out << guid;
    out.flush();
    return text;
}

// The symbol service's name for a public: undecorated to its qualified name alone.
std::string nameOnly(llvm::StringRef recordName) {
    if (!recordName.starts_with("?")) return recordName.str();
    llvm::ms_demangle::Demangler demangler;
    std::string_view rest(recordName.data(), recordName.size());
    llvm::ms_demangle::SymbolNode* symbol = demangler.parse(rest);
    if (demangler.Error || symbol == nullptr || symbol->Name == nullptr) return recordName.str();
    return symbol->Name->toString(llvm::ms_demangle::OF_Default);
}

struct Reader {
    native::PDBFile& file;
    native::DbiStream* dbi = nullptr;
    const native::SymbolStream* symbols = nullptr;

    std::optional<std::uint32_t> rvaOf(std::uint16_t segment, std::uint32_t offset) const {
        if (dbi == nullptr || segment == 0) return std::nullopt;
        const auto headers = dbi->getSectionHeaders();
        if (segment > headers.size()) return std::nullopt;
        const std::uint64_t rva = std::uint64_t{headers[segment - 1].VirtualAddress} + offset;
        if (rva > UINT32_MAX) return std::nullopt;
        return static_cast<std::uint32_t>(rva);
    }

    // The record at `offset` of the global symbol stream, when the offset holds one.
    std::optional<cv::CVSymbol> globalRecord(std::uint32_t offset) const {
        const llvm::BinaryStreamRef stream = symbols->getSymbolArray().getUnderlyingStream();
        if (offset >= stream.getLength()) return std::nullopt;
        llvm::Expected<cv::CVSymbol> record = cv::readSymbolFromStream(stream, offset);
        if (!record) {
            llvm::consumeError(record.takeError());
            return std::nullopt;
        }
        return *record;
    }

    // The procedure a reference in the globals points to, in its module's symbols.
    llvm::Expected<std::optional<Symbol>> procedure(const cv::CVSymbol& reference,
                                                    llvm::StringRef name) {
        auto ref = cv::SymbolDeserializer::deserializeAs<cv::ProcRefSym>(reference);
        if (!ref) return ref.takeError();
        if (ref->Name != name) return std::nullopt;
        if (dbi == nullptr)
            return llvm::make_error<llvm::StringError>(
                "a procedure reference, but no debug information stream",
                llvm::inconvertibleErrorCode());
        const native::DbiModuleList& modules = dbi->modules();
        if (ref->Module == 0 || ref->Module > modules.getModuleCount()) {
            return llvm::make_error<llvm::StringError>("a procedure reference names module " +
                                                           std::to_string(ref->Module) + " of " +
                                                           std::to_string(modules.getModuleCount()),
                                                       llvm::inconvertibleErrorCode());
        }
        const native::DbiModuleDescriptor module = modules.getModuleDescriptor(ref->Module - 1);
        auto stream = file.safelyCreateIndexedStream(module.getModuleStreamIndex());
        if (!stream) return stream.takeError();
        native::ModuleDebugStreamRef debug(module, std::move(*stream));
        if (llvm::Error error = debug.reload()) return error;
        const llvm::BinaryStreamRef symbolsStream = debug.getSymbolArray().getUnderlyingStream();
        // The reference counts from the module stream's start, where the symbols begin (with
        // their four-byte signature).
        if (ref->SymOffset < 4 || ref->SymOffset >= symbolsStream.getLength()) {
            return llvm::make_error<llvm::StringError>(
                "a procedure reference points past its module's symbols",
                llvm::inconvertibleErrorCode());
        }
        auto record = cv::readSymbolFromStream(symbolsStream, ref->SymOffset);
        if (!record) return record.takeError();
        if (record->kind() != cv::S_GPROC32 && record->kind() != cv::S_LPROC32 &&
            record->kind() != cv::S_GPROC32_ID && record->kind() != cv::S_LPROC32_ID) {
            return std::nullopt;
        }
        auto proc = cv::SymbolDeserializer::deserializeAs<cv::ProcSym>(*record);
        if (!proc) return proc.takeError();
        Symbol found;
        found.name = name.str();
        found.recordName = proc->Name.str();
        found.from = "procedure";
        found.segment = proc->Segment;
        found.offset = proc->CodeOffset;
        found.rva = rvaOf(proc->Segment, proc->CodeOffset);
        return found;
    }

    // Through the globals' name hash: only the records of one bucket are read.
    llvm::Expected<std::optional<Symbol>> fromGlobals(native::GlobalsStream& globals,
                                                      llvm::StringRef name) {
        const native::GSIHashTable& table = globals.getGlobalsTable();
        const std::uint32_t hash = native::hashStringV1(name) % native::IPHR_HASH;
        const auto bitmap = table.HashBitmap;
        if (hash / 32 >= bitmap.size()) return std::nullopt;
        if ((bitmap[hash / 32] & (1u << (hash % 32))) == 0) return std::nullopt;
        std::uint32_t bucket = 0;
        for (std::uint32_t word = 0; word < hash / 32; ++word) {
            bucket += static_cast<std::uint32_t>(std::popcount(std::uint32_t{bitmap[word]}));
        }
        bucket += static_cast<std::uint32_t>(
            std::popcount(std::uint32_t{bitmap[hash / 32]} & ((1u << (hash % 32)) - 1)));
        const auto buckets = table.HashBuckets;
        const auto records = table.HashRecords;
        if (bucket >= buckets.size()) {
            return llvm::make_error<llvm::StringError>("the globals' hash has too few buckets",
                                                       llvm::inconvertibleErrorCode());
        }
        const std::uint32_t first = buckets[bucket] / kBucketRecordSize;
        const std::uint32_t last =
            bucket + 1 < buckets.size() ? buckets[bucket + 1] / kBucketRecordSize : records.size();
        if (first > last || last > records.size()) {
            return llvm::make_error<llvm::StringError>(
                "the globals' hash bucket lies outside its records",
                llvm::inconvertibleErrorCode());
        }
        for (std::uint32_t i = first; i < last; ++i) {
            const std::uint32_t offset = records[i].Off;
            if (offset == 0) continue;
            const std::optional<cv::CVSymbol> record = globalRecord(offset - 1);
            if (!record) {
                return llvm::make_error<llvm::StringError>(
                    "a globals' hash record points outside the symbol records",
                    llvm::inconvertibleErrorCode());
            }
            if (record->kind() != cv::S_PROCREF && record->kind() != cv::S_LPROCREF) continue;
            auto found = procedure(*record, name);
            if (!found) return found.takeError();
            if (*found) return found;
        }
        return std::nullopt;
    }

    // Through every public: names are decorated, so the hash cannot find an undecorated one.
    llvm::Expected<std::optional<Symbol>> fromPublics(native::PublicsStream& publics,
                                                      llvm::StringRef name) {
        // The member's own name appears whole in its decorated form, so most records are
        // passed over without undecorating them.
        const llvm::StringRef last = name.substr(name.rfind(':') + 1);
        for (const auto& hashRecord : publics.getPublicsTable().HashRecords) {
            const std::uint32_t offset = hashRecord.Off;
            if (offset == 0) continue;
            const std::optional<cv::CVSymbol> record = globalRecord(offset - 1);
            if (!record) {
                return llvm::make_error<llvm::StringError>(
                    "a public's hash record points outside the symbol records",
                    llvm::inconvertibleErrorCode());
            }
            if (record->kind() != cv::S_PUB32) continue;
            auto symbol = cv::SymbolDeserializer::deserializeAs<cv::PublicSym32>(*record);
            if (!symbol) return symbol.takeError();
            if (!symbol->Name.contains(last) || nameOnly(symbol->Name) != name) continue;
            Symbol found;
            found.name = name.str();
            found.recordName = symbol->Name.str();
            found.from = "public";
            found.segment = symbol->Segment;
            found.offset = symbol->Offset;
            found.rva = rvaOf(symbol->Segment, symbol->Offset);
            return found;
        }
        return std::nullopt;
    }
};

Result read(std::unique_ptr<llvm::BinaryStream> bytes, const std::vector<std::string>& names) {
    Result result;
    auto fail = [&result](std::string why) {
        result.error = std::move(why);
        result.symbols.clear();
        return result;
    };
    llvm::BumpPtrAllocator allocator;
    native::PDBFile file("", std::move(bytes), allocator);
    if (llvm::Error error = file.parseFileHeaders()) return fail(message(std::move(error)));
    if (llvm::Error error = file.parseStreamData()) return fail(message(std::move(error)));
    auto info = file.getPDBInfoStream();
    if (!info) return fail(message(info.takeError()));
    result.guid = guidText(info->getGuid());
    result.age = info->getAge();
    Reader reader{file};
    if (file.hasPDBDbiStream()) {
        auto dbi = file.getPDBDbiStream();
        if (!dbi) return fail(message(dbi.takeError()));
        reader.dbi = &*dbi;
        // The executable's record carries the age of the debug information stream.
        result.age = dbi->getAge();
    }
    native::GlobalsStream* globals = nullptr;
    native::PublicsStream* publics = nullptr;
    if (file.hasPDBSymbolStream()) {
        auto symbols = file.getPDBSymbolStream();
        if (!symbols) return fail(message(symbols.takeError()));
        reader.symbols = &*symbols;
        if (file.hasPDBGlobalsStream()) {
            auto stream = file.getPDBGlobalsStream();
            if (!stream) return fail(message(stream.takeError()));
            globals = &*stream;
        }
        if (file.hasPDBPublicsStream()) {
            auto stream = file.getPDBPublicsStream();
            if (!stream) return fail(message(stream.takeError()));
            publics = &*stream;
        }
    }
    for (const std::string& name : names) {
        std::optional<Symbol> symbol;
        if (globals != nullptr) {
            auto found = reader.fromGlobals(*globals, name);
            if (!found) return fail(message(found.takeError()));
            symbol = std::move(*found);
        }
        if (!symbol && publics != nullptr) {
            result.scannedPublics = true;
            auto found = reader.fromPublics(*publics, name);
            if (!found) return fail(message(found.takeError()));
            symbol = std::move(*found);
        }
        result.symbols.push_back(std::move(symbol));
    }
    return result;
}

// The names a lookup can ask for: each procedure reference's, and each public's as the
// symbol service undecorates it (at most `limit` of each).
std::vector<std::string> namesIn(native::PDBFile& file, std::size_t limit) {
    std::vector<std::string> names;
    if (!file.hasPDBSymbolStream()) return names;
    auto symbols = file.getPDBSymbolStream();
    if (!symbols) {
        llvm::consumeError(symbols.takeError());
        return names;
    }
    const llvm::BinaryStreamRef stream = symbols->getSymbolArray().getUnderlyingStream();
    auto add = [&](const native::GSIHashTable& table, bool publics) {
        std::size_t taken = 0;
        for (const auto& hashRecord : table.HashRecords) {
            if (taken >= limit) break;
            const std::uint32_t offset = hashRecord.Off;
            if (offset == 0 || offset - 1 >= stream.getLength()) continue;
            auto record = cv::readSymbolFromStream(stream, offset - 1);
            if (!record) {
                llvm::consumeError(record.takeError());
                continue;
            }
            if (publics && record->kind() == cv::S_PUB32) {
                auto pub = cv::SymbolDeserializer::deserializeAs<cv::PublicSym32>(*record);
                if (!pub) {
                    llvm::consumeError(pub.takeError());
                    continue;
                }
                if (pub->Name.size() > pdb::kNameLimit) continue;
                names.push_back(nameOnly(pub->Name));
                ++taken;
            } else if (!publics &&
                       (record->kind() == cv::S_PROCREF || record->kind() == cv::S_LPROCREF)) {
                auto ref = cv::SymbolDeserializer::deserializeAs<cv::ProcRefSym>(*record);
                if (!ref) {
                    llvm::consumeError(ref.takeError());
                    continue;
                }
                names.push_back(ref->Name.str());
                ++taken;
            }
        }
    };
    if (file.hasPDBGlobalsStream()) {
        if (auto globals = file.getPDBGlobalsStream()) {
            add(globals->getGlobalsTable(), false);
        } else {
            llvm::consumeError(globals.takeError());
        }
    }
    if (file.hasPDBPublicsStream()) {
        if (auto publics = file.getPDBPublicsStream()) {
            add(publics->getPublicsTable(), true);
        } else {
            llvm::consumeError(publics.takeError());
        }
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

std::vector<std::string> namesIn(const std::string& path, std::size_t limit) {
    auto buffer =
        llvm::MemoryBuffer::getFile(path, /*IsText=*/false, /*RequiresNullTerminator=*/false);
    if (!buffer) return {};
    llvm::BumpPtrAllocator allocator;
    native::PDBFile file("",
                         std::make_unique<llvm::MemoryBufferByteStream>(std::move(*buffer),
                                                                        llvm::endianness::little),
                         allocator);
    if (llvm::Error error = file.parseFileHeaders()) {
        llvm::consumeError(std::move(error));
        return {};
    }
    if (llvm::Error error = file.parseStreamData()) {
        llvm::consumeError(std::move(error));
        return {};
    }
    return namesIn(file, limit);
}

}  // namespace

Result lookupBytes(const std::vector<std::uint8_t>& bytes, const std::vector<std::string>& names) {
    return read(std::make_unique<llvm::BinaryByteStream>(llvm::ArrayRef<std::uint8_t>(bytes),
                                                         llvm::endianness::little),
                names);
}

Result lookup(const std::string& path, const std::vector<std::string>& names) {
    llvm::ErrorOr<std::unique_ptr<llvm::MemoryBuffer>> buffer =
        llvm::MemoryBuffer::getFile(path, /*IsText=*/false, /*RequiresNullTerminator=*/false);
    if (!buffer) {
        Result result;
        result.error = "cannot read the file: " + buffer.getError().message();
        return result;
    }
    if ((*buffer)->getBufferSize() > pdb::kFileLimit) {
        Result result;
        result.error =
            "larger than the " + std::to_string(pdb::kFileLimit >> 30) + " GiB this tool reads";
        return result;
    }
    return read(std::make_unique<llvm::MemoryBufferByteStream>(std::move(*buffer),
                                                               llvm::endianness::little),
                names);
}

}  // namespace mirrel::pdb_oracle

namespace {

std::string describe(const std::optional<mirrel::pdb::Symbol>& symbol) {
    if (!symbol) return "not found";
    char place[64];
    std::snprintf(place, sizeof(place), " %04x:%08x rva %s", symbol->segment, symbol->offset,
                  symbol->rva ? std::to_string(*symbol->rva).c_str() : "none");
    return symbol->from + " " + symbol->recordName + place;
}

// Both readers on one file; prints each difference.
bool agree(const std::string& path, std::size_t& compared) {
    const std::vector<std::string> names = mirrel::pdb_oracle::namesIn(path, 400);
    const mirrel::pdb::Result theirs = mirrel::pdb_oracle::lookup(path, names);
    const mirrel::pdb::Result ours = mirrel::pdb::lookup(path, names);
    bool same = true;
    auto differs = [&](const std::string& what, const std::string& a, const std::string& b) {
        std::printf("DIFFERENT: %s: %s: LLVM %s, ours %s\n", path.c_str(), what.c_str(), a.c_str(),
                    b.c_str());
        same = false;
    };
    if (theirs.error.empty() != ours.error.empty()) {
        differs("damage", theirs.error.empty() ? "none" : theirs.error,
                ours.error.empty() ? "none" : ours.error);
        return false;
    }
    if (!ours.error.empty()) {
        std::printf("both damaged: %s (ours: %s)\n", path.c_str(), ours.error.c_str());
        return true;
    }
    if (theirs.guid != ours.guid) differs("GUID", theirs.guid, ours.guid);
    if (theirs.age != ours.age)
        differs("age", std::to_string(theirs.age), std::to_string(ours.age));
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string a = describe(theirs.symbols.at(i));
        const std::string b = describe(ours.symbols.at(i));
        if (a != b) differs(names[i], a, b);
    }
    compared += names.size();
    std::printf("%s: %s, age %u, %zu names agree%s\n", path.c_str(), ours.guid.c_str(), ours.age,
                names.size(), same ? "" : " (but see above)");
    return same;
}

// Refusals of files LLVM's reader reads that are kept on purpose: the file is damaged where
// the lookup relies on it, and LLVM's reader reads it only because it looks there lazily or
// not at all.
constexpr const char* kKeptRefusals[] = {
    // Two streams sharing a block: no writer does it, and it is how a stream is made to
    // claim more than the file holds.
    "which a stream already holds",
    // A stream named past the directory (LLVM's reader takes it as absent).
    "is not in the stream directory's",
    // A stream's block past the file's end: LLVM's reader finds out only if it reads that
    // block, which a lookup may well do. Whether a mutation hits such a stream depends on the
    // database's bytes, which the build folder's path is part of.
    "past the file's",
    // The module list, which procedure references index, cut short.
    "a module descriptor ends early",
    "a module descriptor's name is not terminated",
};

bool kept(const std::string& error) {
    for (const char* reason : kKeptRefusals)
        if (error.find(reason) != std::string::npos) return true;
    return false;
}

// A refusal with its numbers taken out, so that one kind of damage is counted once.
std::string kindOf(const std::string& error) {
    std::string kind;
    for (const char c : error) {
        if (c >= '0' && c <= '9') {
            if (kind.empty() || kind.back() != '#') kind.push_back('#');
        } else {
            kind.push_back(c);
        }
    }
    return kind;
}

// Both readers on the file's fixed series of mutations; prints what our reader refuses that
// LLVM's reads, by kind.
bool agreeOnMutations(const std::string& path, unsigned long count, std::size_t& runs) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> original((std::istreambuf_iterator<char>(in)),
                                             std::istreambuf_iterator<char>());
    const std::vector<std::string> names = mirrel::pdb_oracle::namesIn(path, 50);
    pdb_mutate::Random random{0x2545F4914F6CDD1Dull};
    std::map<std::string, std::size_t> refused, keptRefusals;
    std::size_t bothRead = 0, bothDamaged = 0, onlyOurs = 0;
    bool same = true;
    for (unsigned long i = 0; i < count; ++i) {
        std::vector<std::uint8_t> bytes = original;
        pdb_mutate::mutateSome(bytes, random);
        mirrel::pdb::Result ours;
        try {
            ours = mirrel::pdb::lookupBytes(bytes.data(), bytes.size(), names);
        } catch (const std::bad_alloc&) {
            std::printf("OUT OF MEMORY in ours: %s, mutation %lu\n", path.c_str(), i);
            same = false;
            continue;
        }
        // LLVM's reader follows a stream's blocks however often the directory names them, and
        // may run out of memory on what ours refuses: such a file counts as one it refuses.
        mirrel::pdb::Result theirs;
        try {
            theirs = mirrel::pdb_oracle::lookupBytes(bytes, names);
        } catch (const std::bad_alloc&) {
            theirs.error = "not enough memory";
        }
        ++runs;
        if (!theirs.error.empty()) {
            ours.error.empty() ? ++onlyOurs : ++bothDamaged;
            continue;
        }
        if (!ours.error.empty()) {
            ++(kept(ours.error) ? keptRefusals : refused)[kindOf(ours.error)];
            continue;
        }
        ++bothRead;
        bool differs = theirs.guid != ours.guid || theirs.age != ours.age;
        for (std::size_t n = 0; n < names.size() && !differs; ++n)
            differs = describe(theirs.symbols.at(n)) != describe(ours.symbols.at(n));
        if (differs) {
            std::printf("DIFFERENT: %s, mutation %lu: the readers read it differently\n",
                        path.c_str(), i);
            same = false;
        }
    }
    std::size_t keptCount = 0;
    for (const auto& [kind, times] : keptRefusals) {
        keptCount += times;
        std::printf("kept refusal of what LLVM reads: %s, %zu times: %s\n", path.c_str(), times,
                    kind.c_str());
    }
    std::size_t overRefused = 0;
    for (const auto& [kind, times] : refused) {
        overRefused += times;
        std::printf("REFUSED what LLVM reads: %s, %zu times: %s\n", path.c_str(), times,
                    kind.c_str());
    }
    std::printf(
        "%s: %lu mutations: %zu read by both, %zu damaged for both, %zu refused by ours "
        "alone (%zu of them on purpose), %zu read by ours alone\n",
        path.c_str(), count, bothRead, bothDamaged, overRefused + keptCount, keptCount, onlyOurs);
    return same && overRefused == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::set<std::string> files;
    unsigned long mutations = 0;
    int first = 1;
    if (argc > 2 && std::string(argv[1]) == "--mutations") {
        mutations = std::stoul(argv[2]);
        first = 3;
    }
    for (int i = first; i < argc; ++i) {
        std::error_code error;
        if (std::filesystem::is_directory(argv[i], error)) {
            for (const auto& entry :
                 std::filesystem::recursive_directory_iterator(argv[i], error)) {
                if (entry.is_regular_file() && entry.path().extension() == ".pdb")
                    files.insert(entry.path().string());
            }
        } else if (std::filesystem::is_regular_file(argv[i], error)) {
            files.insert(argv[i]);
        }
    }
    if (files.empty()) {
        std::puts("skipped: no program database to read (they come from another preset's build)");
        return 77;
    }
    bool same = true;
    std::size_t compared = 0;
    if (mutations != 0) {
        for (const std::string& file : files)
            same = agreeOnMutations(file, mutations, compared) && same;
        std::printf("%zu files, %zu mutated copies: %s\n", files.size(), compared,
                    same ? "ours refuses only what LLVM's reader refuses" : "THE READERS DIFFER");
        return same ? 0 : 1;
    }
    for (const std::string& file : files) same = agree(file, compared) && same;
    std::printf("%zu files, %zu names: %s\n", files.size(), compared,
                same ? "the readers agree" : "THE READERS DIFFER");
    return same ? 0 : 1;
}

#include "pdb/pdb.h"

#include <llvm/Demangle/MicrosoftDemangle.h>
#include <llvm/Demangle/MicrosoftDemangleNodes.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <string_view>
#include <unordered_set>

#include "pdb/msf.h"
#include "pdb/name_bound.h"
#include "pdb/records.h"

namespace mirrel::pdb {

namespace {

using format::View;
using msf::Damage;
using Bytes = std::vector<std::uint8_t>;

// The NUL-terminated name that follows the fixed part of a record, at `at`.
std::string_view nameIn(View record, std::size_t at) {
    if (at > record.size()) throw Damage("a symbol record ends before its name");
    const auto* begin = reinterpret_cast<const char*>(record.data()) + at;
    const std::string_view rest(begin, record.size() - at);
    const std::size_t end = rest.find('\0');
    if (end == std::string_view::npos) throw Damage("a symbol record's name is not terminated");
    return rest.substr(0, end);
}

// The symbol service's name for a public: undecorated to its qualified name alone. A name
// that could render to more than the demangler should make is not taken apart.
std::string nameOnly(std::string_view recordName) {
    if (recordName.empty() || recordName[0] != '?' || !renderable(recordName))
        return std::string(recordName);
    llvm::ms_demangle::Demangler demangler;
    std::string_view rest = recordName;
    llvm::ms_demangle::SymbolNode* symbol = demangler.parse(rest);
    if (demangler.Error || symbol == nullptr || symbol->Name == nullptr)
        return std::string(recordName);
    return symbol->Name->toString(llvm::ms_demangle::OF_Default);
}

// Whether a public's name can undecorate to `name` ("A::B::member"). A decorated one writes
// out each part that is a plain identifier, followed by '@', at least once (a back-reference
// only repeats what came before). Cheap, so that most publics are never undecorated.
bool mayBeNamed(std::string_view decorated, std::string_view name) {
    if (decorated.empty() || decorated[0] != '?') return decorated == name;
    auto plain = [](std::string_view part) {
        if (part.empty() || (part[0] >= '0' && part[0] <= '9')) return false;
        return std::all_of(part.begin(), part.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '_' || c == '$';
        });
    };
    for (std::size_t begin = 0;;) {
        const std::size_t end = name.find("::", begin);
        const std::string_view part = name.substr(begin, end - begin);
        if (plain(part)) {
            bool found = false;
            for (std::size_t at = decorated.find(part); at != std::string_view::npos && !found;
                 at = decorated.find(part, at + 1)) {
                found = at + part.size() < decorated.size() && decorated[at + part.size()] == '@';
            }
            if (!found) return false;
        }
        if (end == std::string_view::npos) return true;
        begin = end + 2;
    }
}

std::string streamName(std::uint32_t stream, const char* what) {
    return std::string(what) + " (stream " + std::to_string(stream) + ")";
}

struct Module {
    std::uint16_t stream = kNoStream;
    std::uint32_t symbolBytes = 0;
};

// One name hash of the globals' kind: its records and, when it has any, its buckets.
struct HashTable {
    std::uint32_t stream = 0;
    std::uint64_t at = 0;  // where the table begins in its stream
    std::uint32_t recordBytes = 0;
    std::vector<std::uint32_t> bitmap;
    std::vector<std::uint32_t> buckets;
};

class Reader {
  public:
    explicit Reader(msf::Source& source) : file_(source) {}

    void readHeaders(Result& result) {
        if (!file_.holds(kInfoStream)) {
            throw Damage(file_.nil(kInfoStream) ? "the info stream (stream 1) is a nil stream"
                                                : "no info stream (stream 1)");
        }
        if (file_.size(kInfoStream) < sizeof(InfoHeader))
            throw Damage("the info stream is too short");
        const auto info = recordAt<InfoHeader>(kInfoStream, 0);
        result.age = result.infoAge = info.age;
        result.guid = format::guidText(info.guid);
        if (file_.nil(kDbiStream))
            throw Damage("the debug information stream (stream 3) is a nil stream");
        // A database without one holds no symbols; its age is the info stream's.
        if (file_.size(kDbiStream) == 0) return;
        readDbi(result);
    }

    std::optional<Symbol> find(const std::string& name, bool& scannedPublics, bool publics) {
        if (symbols_ == kNoStream) return std::nullopt;
        if (globals_) {
            if (std::optional<Symbol> found = fromGlobals(name)) return found;
        }
        if (!publics || !publics_) return std::nullopt;
        scannedPublics = true;
        return fromPublics(name);
    }

  private:
    // The record at `at` of a stream; its callers have seen that the stream holds it.
    template <format::Record T>
    T recordAt(std::uint32_t stream, std::uint64_t at) const {
        return View(file_.read(stream, at, sizeof(T))).read<T>(0);
    }

    // A stream the debug information names, or kNoStream for none; a name past the
    // directory's streams, or a nil stream, is damage.
    std::uint16_t named(std::uint16_t stream, const char* what) const {
        if (stream == kNoStream) return kNoStream;
        // Not held to the rule on blocks named twice, so it may claim far more than the file.
        if (stream == 0)
            throw Damage("the " + streamName(stream, what) + " is the old stream directory");
        if (stream >= file_.streamCount()) {
            throw Damage("the " + streamName(stream, what) + " is not in the stream directory's " +
                         std::to_string(file_.streamCount()));
        }
        if (file_.nil(stream)) throw Damage("the " + streamName(stream, what) + " is a nil stream");
        return stream;
    }

    void readDbi(Result& result) {
        const std::uint32_t length = file_.size(kDbiStream);
        if (length < sizeof(DbiHeader)) throw Damage("the debug information stream is too short");
        const auto header = recordAt<DbiHeader>(kDbiStream, 0);
        if (header.signature != kDbiNewFormat)
            throw Damage("the debug information stream has an old format");
        result.age = header.age;
        const std::uint16_t globals = named(header.globalsStream, "globals stream");
        const std::uint16_t publics = named(header.publicsStream, "publics stream");
        symbols_ = named(header.symbolRecordStream, "symbol record stream");
        // The parts in the order they follow the header, which is not the order of their sizes.
        const std::int32_t declared[] = {
            header.moduleInfoBytes,         header.sectionContributionBytes, header.sectionMapBytes,
            header.fileInfoBytes,           header.typeServerMapBytes,       header.ecNamesBytes,
            header.optionalDebugHeaderBytes};
        std::uint64_t total = sizeof(DbiHeader);
        for (const std::int32_t size : declared) {
            if (size < 0) throw Damage("the debug information stream gives a negative size");
            total += static_cast<std::uint64_t>(size);
        }
        if (total > length) {
            throw Damage("the debug information stream's parts (" + std::to_string(total) +
                         " bytes) exceed it (" + std::to_string(length) + ")");
        }
        readModules(sizeof(DbiHeader), static_cast<std::uint64_t>(header.moduleInfoBytes.get()));
        const auto optionalBytes =
            static_cast<std::uint64_t>(header.optionalDebugHeaderBytes.get());
        if (optionalBytes >= sizeof(DebugStreamsToSections)) {
            const auto streams =
                recordAt<DebugStreamsToSections>(kDbiStream, total - optionalBytes);
            readSectionHeaders(named(streams.sectionHeaders, "section header stream"));
        }
        if (symbols_ == kNoStream) return;
        if (globals != kNoStream) globals_ = readHash(globals, 0, file_.size(globals), true);
        if (publics != kNoStream) {
            if (file_.size(publics) < sizeof(PublicsHeader))
                throw Damage("the publics stream is too short");
            const auto head = recordAt<PublicsHeader>(publics, 0);
            // The hash's own header sizes its records; the publics' header's count for the
            // hash only bounds it, and the stream bounds both.
            const std::uint64_t hashBytes = std::min<std::uint64_t>(
                head.hashBytes, file_.size(publics) - sizeof(PublicsHeader));
            publics_ = readHash(publics, sizeof(PublicsHeader), hashBytes, false);
        }
    }

    // The descriptors the module-info part actually holds, whatever count another part gives.
    void readModules(std::uint64_t at, std::uint64_t size) {
        const Bytes bytes = file_.read(kDbiStream, at, size);
        std::size_t offset = 0;
        while (offset < bytes.size()) {
            if (bytes.size() - offset < sizeof(ModuleInfo))
                throw Damage("a module descriptor ends early");
            const auto info = View(bytes).read<ModuleInfo>(offset);
            Module module;
            module.stream = info.symbolStream;
            module.symbolBytes = info.symbolBytes;
            // Two NUL-terminated names, then padding to four bytes.
            std::size_t end = offset + sizeof(ModuleInfo);
            for (int name = 0; name < 2; ++name) {
                while (end < bytes.size() && bytes[end] != 0) ++end;
                if (end >= bytes.size())
                    throw Damage("a module descriptor's name is not terminated");
                ++end;
            }
            offset = (end + 3) & ~std::size_t{3};
            modules_.push_back(module);
        }
    }

    void readSectionHeaders(std::uint16_t stream) {
        if (stream == kNoStream) return;
        const Bytes bytes = file_.readAll(stream);
        if (bytes.size() % sizeof(SectionHeader) != 0)
            throw Damage("the section header stream is not a whole number of headers");
        for (format::Cursor headers{View(bytes)}; !headers.done();)
            sectionAddresses_.push_back(headers.take<SectionHeader>().virtualAddress);
    }

    HashTable readHash(std::uint32_t stream, std::uint64_t at, std::uint64_t size, bool buckets) {
        const char* what = buckets ? "the globals' hash" : "the publics' hash";
        if (size < sizeof(HashHeader)) throw Damage(std::string(what) + " is too short");
        const auto header = recordAt<HashHeader>(stream, at);
        if (header.signature != kHashSignature || header.version != kHashVersion)
            throw Damage(std::string(what) + " has an unknown version");
        HashTable table;
        table.stream = stream;
        table.at = at;
        table.recordBytes = header.recordBytes;
        if (table.recordBytes % sizeof(HashRecord) != 0 ||
            table.recordBytes > size - sizeof(HashHeader))
            throw Damage(std::string(what) + "'s records do not fit its stream");
        // No buckets: no name is in the hash. Otherwise the bitmap says how many there are;
        // the header's byte count for them is not needed, and not held against the file.
        if (!buckets || table.recordBytes == 0 || header.bucketBytes == 0) return table;
        const std::uint64_t bitmapAt = sizeof(HashHeader) + std::uint64_t{table.recordBytes};
        constexpr std::size_t kBitmapBytes = kBitmapWords * sizeof(le32);
        if (size - bitmapAt < kBitmapBytes)
            throw Damage(std::string(what) + "'s buckets do not fit its stream");
        const Bytes bitmap = file_.read(stream, at + bitmapAt, kBitmapBytes);
        std::size_t used = 0;
        for (format::Cursor words{View(bitmap)}; !words.done();) {
            table.bitmap.push_back(words.take<le32>());
            used += static_cast<std::size_t>(std::popcount(table.bitmap.back()));
        }
        if (used * sizeof(le32) > size - bitmapAt - kBitmapBytes)
            throw Damage(std::string(what) + "'s buckets do not fit its stream");
        const Bytes list = file_.read(stream, at + bitmapAt + kBitmapBytes, used * sizeof(le32));
        for (format::Cursor offsets{View(list)}; !offsets.done();)
            table.buckets.push_back(offsets.take<le32>());
        return table;
    }

    // The hash records' offsets into the symbol records (each one past the record).
    std::vector<std::uint32_t> recordOffsets(const HashTable& table, std::uint32_t first,
                                             std::uint32_t last) const {
        const Bytes bytes =
            file_.read(table.stream, table.at + sizeof(HashHeader) + first * sizeof(HashRecord),
                       std::uint64_t{last - first} * sizeof(HashRecord));
        std::vector<std::uint32_t> offsets;
        offsets.reserve(last - first);
        for (format::Cursor records{View(bytes)}; !records.done();)
            offsets.push_back(records.take<HashRecord>().offset);
        return offsets;
    }

    // Where the record (kind and body, after its length) at `at` of a run of symbol records
    // ends, or nothing when it runs past them.
    static std::optional<std::size_t> recordEnd(const Bytes& records, std::size_t at) {
        if (at > records.size() || records.size() - at < sizeof(SymbolHeader)) return std::nullopt;
        const std::uint16_t length = View(records).read<SymbolHeader>(at).length;
        if (length < kLengthBytes || length > records.size() - at - kLengthBytes)
            return std::nullopt;
        return at + kLengthBytes + length;
    }

    // A globals' record: its kind and, for a procedure reference, no more of it than a name
    // of `nameSize` bytes needs, so that a long record costs no more than a short one. `cut`
    // says that more of the record follows.
    struct GlobalRecord {
        std::uint16_t kind = 0;
        Bytes bytes;  // from the kind on
        bool cut = false;
    };
    std::optional<GlobalRecord> globalRecord(std::uint32_t at, std::size_t nameSize) const {
        const std::uint32_t size = file_.size(symbols_);
        if (at >= size || size - at < sizeof(SymbolHeader)) return std::nullopt;
        const auto head = recordAt<SymbolHeader>(symbols_, at);
        if (head.length < kLengthBytes || head.length > size - at - kLengthBytes)
            return std::nullopt;
        if (head.kind != S_PROCREF && head.kind != S_LPROCREF)
            return GlobalRecord{head.kind, {}, true};
        const std::uint64_t take = std::min<std::uint64_t>(
            head.length, sizeof(ProcedureReference) + std::uint64_t{nameSize} + 1);
        return GlobalRecord{head.kind, file_.read(symbols_, at + kLengthBytes, take),
                            take < head.length};
    }

    std::optional<std::uint32_t> rvaOf(std::uint16_t segment, std::uint32_t offset) const {
        if (segment == 0 || segment > sectionAddresses_.size()) return std::nullopt;
        const std::uint64_t rva = std::uint64_t{sectionAddresses_[segment - 1]} + offset;
        if (rva > UINT32_MAX) return std::nullopt;
        return static_cast<std::uint32_t>(rva);
    }

    // The procedure a reference in the globals points to, in its module's symbols.
    std::optional<Symbol> procedure(const GlobalRecord& start, const std::string& name) const {
        const Bytes& reference = start.bytes;
        constexpr std::size_t kNameAt = sizeof(ProcedureReference);
        if (start.cut) {
            // The name's bytes and its NUL are there; what follows is not read.
            const std::string_view named(reinterpret_cast<const char*>(reference.data()) + kNameAt,
                                         reference.size() - kNameAt);
            if (named.substr(0, name.size()) != name || named[name.size()] != '\0')
                return std::nullopt;
        } else if (nameIn(reference, kNameAt) != name) {
            return std::nullopt;
        }
        const auto fields = View(reference).read<ProcedureReference>(0);
        const std::uint32_t offset = fields.symbolOffset;
        const std::uint16_t number = fields.module;
        if (number == 0 || number > modules_.size()) {
            throw Damage("a procedure reference names module " + std::to_string(number) + " of " +
                         std::to_string(modules_.size()));
        }
        const Module& module = modules_[number - 1];
        if (module.stream == kNoStream)
            throw Damage("a procedure reference names module " + std::to_string(number) +
                         ", which has no symbols");
        named(module.stream, "module's symbol stream");
        if (module.symbolBytes > file_.size(module.stream))
            throw Damage("a module's symbols are larger than its stream");
        // The reference counts from the module stream's start, where the symbols begin (with
        // their four-byte signature).
        if (offset < kModuleSignatureBytes || offset >= module.symbolBytes ||
            module.symbolBytes - offset < sizeof(SymbolHeader))
            throw Damage("a procedure reference points past its module's symbols");
        const std::uint16_t length = recordAt<SymbolHeader>(module.stream, offset).length;
        if (length < kLengthBytes || length > module.symbolBytes - offset - kLengthBytes)
            throw Damage("a procedure record runs past its module's symbols");
        const Bytes record = file_.read(module.stream, offset + kLengthBytes, length);
        const std::uint16_t kind = View(record).read<le16>(0);
        if (kind != S_GPROC32 && kind != S_LPROC32 && kind != S_GPROC32_ID && kind != S_LPROC32_ID)
            return std::nullopt;
        Symbol found;
        found.name = name;
        found.recordName = std::string(nameIn(record, sizeof(Procedure)));
        const auto procedure = View(record).read<Procedure>(0);
        found.from = "procedure";
        found.offset = procedure.codeOffset;
        found.segment = procedure.segment;
        found.rva = rvaOf(found.segment, found.offset);
        return found;
    }

    // Through the globals' name hash: only the records of one bucket are read.
    std::optional<Symbol> fromGlobals(const std::string& name) const {
        const HashTable& table = *globals_;
        const std::uint32_t hash = nameHash(name) % kHashBuckets;
        if (table.bitmap.empty() || (table.bitmap[hash / 32] & (1u << (hash % 32))) == 0)
            return std::nullopt;
        std::uint32_t bucket = 0;
        for (std::uint32_t word = 0; word < hash / 32; ++word)
            bucket += static_cast<std::uint32_t>(std::popcount(table.bitmap[word]));
        bucket += static_cast<std::uint32_t>(
            std::popcount(table.bitmap[hash / 32] & ((1u << (hash % 32)) - 1)));
        const std::uint32_t records = table.recordBytes / sizeof(HashRecord);
        const std::uint32_t first = table.buckets[bucket] / kBucketRecordSize;
        const std::uint32_t last = bucket + 1 < table.buckets.size()
                                       ? table.buckets[bucket + 1] / kBucketRecordSize
                                       : records;
        if (first > last || last > records)
            throw Damage("the globals' hash bucket lies outside its records");
        // Hash records may all name one record: each is read once.
        std::unordered_set<std::uint32_t> seen;
        for (const std::uint32_t offset : recordOffsets(table, first, last)) {
            if (offset == 0 || !seen.insert(offset).second) continue;
            const std::optional<GlobalRecord> record = globalRecord(offset - 1, name.size());
            if (!record) throw Damage("a globals' hash record points outside the symbol records");
            if (record->kind != S_PROCREF && record->kind != S_LPROCREF) continue;
            if (std::optional<Symbol> found = procedure(*record, name)) return found;
        }
        return std::nullopt;
    }

    // Through every public: names are decorated, so the hash cannot find an undecorated one.
    std::optional<Symbol> fromPublics(const std::string& name) {
        if (!publicRecords_) {
            publicRecords_ = file_.readAll(symbols_);
            // Hash records may all name one record: each is read once, in the hash's order.
            std::unordered_set<std::uint32_t> seen;
            for (const std::uint32_t offset :
                 recordOffsets(*publics_, 0, publics_->recordBytes / sizeof(HashRecord))) {
                if (offset != 0 && seen.insert(offset).second) publicOffsets_.push_back(offset);
            }
            // Undecorating costs up to the square of a name's length: what all of them may
            // cost follows the size of the records they come from.
            undecorateBudget_ =
                (std::uint64_t{1} << 26) + 16 * std::uint64_t{publicRecords_->size()};
        }
        // The member's own name appears whole in its decorated form, so most records are
        // passed over without undecorating them.
        const std::string_view last = std::string_view(name).substr(name.rfind(':') + 1);
        const Bytes& records = *publicRecords_;
        for (const std::uint32_t offset : publicOffsets_) {
            const std::size_t at = offset - std::size_t{1};
            const std::optional<std::size_t> end = recordEnd(records, at);
            if (!end) throw Damage("a public's hash record points outside the symbol records");
            if (View(records).read<SymbolHeader>(at).kind != S_PUB32) continue;
            // A name past the bound is passed over, so no more of it is searched for its end.
            constexpr std::size_t kNameAt = kLengthBytes + sizeof(Public);
            if (*end - at < kNameAt) throw Damage("a symbol record ends before its name");
            const auto* begin = reinterpret_cast<const char*>(records.data()) + at + kNameAt;
            const std::string_view rest(begin, std::min(*end - at - kNameAt, kNameLimit + 1));
            const std::size_t nul = rest.find('\0');
            if (nul == std::string_view::npos) {
                if (rest.size() > kNameLimit) continue;
                throw Damage("a symbol record's name is not terminated");
            }
            const std::string_view recordName = rest.substr(0, nul);
            if (recordName.find(last) == std::string_view::npos || !mayBeNamed(recordName, name))
                continue;
            const std::uint64_t cost = std::uint64_t{recordName.size()} * recordName.size();
            if (cost > undecorateBudget_) {
                throw Damage("its publics hold more names to undecorate than a database of " +
                             std::to_string(records.size()) + " bytes of symbols justifies");
            }
            undecorateBudget_ -= cost;
            if (nameOnly(recordName) != name) continue;
            Symbol found;
            found.name = name;
            found.recordName = std::string(recordName);
            found.from = "public";
            const auto fields = View(records).read<Public>(at + kLengthBytes);
            found.offset = fields.offset;
            found.segment = fields.segment;
            found.rva = rvaOf(found.segment, found.offset);
            return found;
        }
        return std::nullopt;
    }

    msf::File file_;
    std::vector<Module> modules_;
    std::vector<std::uint32_t> sectionAddresses_;
    std::uint16_t symbols_ = kNoStream;
    std::optional<HashTable> globals_;
    std::optional<HashTable> publics_;
    std::optional<Bytes> publicRecords_;
    std::vector<std::uint32_t> publicOffsets_;
    std::uint64_t undecorateBudget_ = 0;
};

Result read(msf::Source& source, const std::vector<std::string>& names, bool publics = true) {
    Result result;
    try {
        Reader reader(source);
        reader.readHeaders(result);
        for (const std::string& name : names)
            result.symbols.push_back(reader.find(name, result.scannedPublics, publics));
    } catch (const Damage& damage) {
        result.error = damage.what();
        result.symbols.clear();
    }
    return result;
}

}  // namespace

static Result lookupSource(msf::Source& source, const std::vector<std::string>& names,
                           bool publics) {
    if (source.size() > kFileLimit) {
        Result result;
        result.error =
            "larger than the " + std::to_string(kFileLimit >> 30) + " GiB this tool reads";
        return result;
    }
    return read(source, names, publics);
}

static Result lookupFile(const std::string& path, const std::vector<std::string>& names,
                         bool publics) {
    try {
        msf::FileSource source(path);
        return lookupSource(source, names, publics);
    } catch (const Damage& damage) {
        Result result;
        result.error = damage.what();
        return result;
    }
}

Result lookup(const std::string& path, const std::vector<std::string>& names) {
    return lookupFile(path, names, true);
}

Result lookupProcedures(const std::string& path, const std::vector<std::string>& names) {
    return lookupFile(path, names, false);
}

Result lookupProcedures(msf::Source& source, const std::vector<std::string>& names) {
    return lookupSource(source, names, false);
}

Result lookupBytes(const std::uint8_t* data, std::size_t size,
                   const std::vector<std::string>& names) {
    msf::MemorySource source(data, size);
    return read(source, names);
}

}  // namespace mirrel::pdb

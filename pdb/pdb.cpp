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

namespace mirrel::pdb {

namespace {

using msf::Damage;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kInfoStream = 1;
constexpr std::uint32_t kDbiStream = 3;
constexpr std::uint16_t kNoStream = 0xFFFF;
constexpr std::size_t kDbiHeaderSize = 64;
constexpr std::size_t kModuleHeaderSize = 64;
constexpr std::size_t kPublicsHeaderSize = 28;
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::size_t kSectionHeadersSlot = 5;  // in the optional debug header
constexpr std::uint32_t kHashHeaderSignature = 0xFFFFFFFF;
constexpr std::uint32_t kHashHeaderVersion = 0xF12F091A;
constexpr std::uint32_t kHashBuckets = 4096;
constexpr std::size_t kBitmapWords = (kHashBuckets + 1 + 31) / 32;
// Hash records are eight bytes on disk; their bucket offsets count twelve, the size of the
// record in the original writer's memory.
constexpr std::uint32_t kBucketRecordSize = 12;

constexpr std::uint16_t S_PUB32 = 0x110E;
constexpr std::uint16_t S_PROCREF = 0x1125;
constexpr std::uint16_t S_LPROCREF = 0x1127;
constexpr std::uint16_t S_LPROC32 = 0x110F;
constexpr std::uint16_t S_GPROC32 = 0x1110;
constexpr std::uint16_t S_LPROC32_ID = 0x1146;
constexpr std::uint16_t S_GPROC32_ID = 0x1147;

std::uint16_t u16(const Bytes& bytes, std::size_t at) {
    if (at > bytes.size() || bytes.size() - at < 2) throw Damage("a record ends early");
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

std::uint32_t u32(const Bytes& bytes, std::size_t at) {
    if (at > bytes.size() || bytes.size() - at < 4) throw Damage("a record ends early");
    return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
           std::uint32_t{bytes[at + 2]} << 16 | std::uint32_t{bytes[at + 3]} << 24;
}

// The NUL-terminated name from `at` of a record.
std::string_view nameIn(const Bytes& record, std::size_t at) {
    if (at > record.size()) throw Damage("a symbol record ends before its name");
    const auto* begin = reinterpret_cast<const char*>(record.data()) + at;
    const std::string_view rest(begin, record.size() - at);
    const std::size_t end = rest.find('\0');
    if (end == std::string_view::npos) throw Damage("a symbol record's name is not terminated");
    return rest.substr(0, end);
}

std::string guidText(const std::uint8_t* at) {
    auto le = [at](int offset, int bytes) {
        unsigned value = 0;
        for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | at[offset + i];
        return value;
    };
    char text[40];
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  le(0, 4), le(4, 2), le(6, 2), at[8], at[9], at[10], at[11], at[12], at[13],
                  at[14], at[15]);
    return text;
}

// The globals' name hash, as the original writer computes it.
std::uint32_t nameHash(std::string_view name) {
    std::uint32_t result = 0;
    std::size_t i = 0;
    auto byte = [&name](std::size_t at) {
        return std::uint32_t{static_cast<unsigned char>(name[at])};
    };
    for (; i + 4 <= name.size(); i += 4)
        result ^= byte(i) | byte(i + 1) << 8 | byte(i + 2) << 16 | byte(i + 3) << 24;
    if (name.size() - i >= 2) {
        result ^= byte(i) | byte(i + 1) << 8;
        i += 2;
    }
    if (i < name.size()) result ^= byte(i);
    result |= 0x20202020;
    result ^= result >> 11;
    return result ^ (result >> 16);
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
        const Bytes info =
            file_.read(kInfoStream, 0, std::min<std::uint32_t>(28, file_.size(kInfoStream)));
        if (info.size() < 28) throw Damage("the info stream is too short");
        result.age = result.infoAge = u32(info, 8);
        result.guid = guidText(info.data() + 12);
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
        if (length < kDbiHeaderSize) throw Damage("the debug information stream is too short");
        const Bytes header = file_.read(kDbiStream, 0, kDbiHeaderSize);
        if (u32(header, 0) != 0xFFFFFFFF)
            throw Damage("the debug information stream has an old format");
        result.age = u32(header, 8);
        const std::uint16_t globals = named(u16(header, 12), "globals stream");
        const std::uint16_t publics = named(u16(header, 16), "publics stream");
        symbols_ = named(u16(header, 20), "symbol record stream");
        // Module info, section contributions, section map, file info, type server map, EC
        // names, optional debug header: in this order after the header.
        std::uint64_t sizes[7];
        const std::size_t fields[7] = {24, 28, 32, 36, 40, 52, 48};
        std::uint64_t total = kDbiHeaderSize;
        for (int i = 0; i < 7; ++i) {
            const auto size = static_cast<std::int32_t>(u32(header, fields[i]));
            if (size < 0) throw Damage("the debug information stream gives a negative size");
            sizes[i] = static_cast<std::uint64_t>(size);
            total += sizes[i];
        }
        if (total > length) {
            throw Damage("the debug information stream's parts (" + std::to_string(total) +
                         " bytes) exceed it (" + std::to_string(length) + ")");
        }
        readModules(kDbiHeaderSize, sizes[0]);
        const std::uint64_t optional = total - sizes[6];
        if (sizes[6] >= 2 * (kSectionHeadersSlot + 1)) {
            const Bytes slot = file_.read(kDbiStream, optional + 2 * kSectionHeadersSlot, 2);
            readSectionHeaders(named(u16(slot, 0), "section header stream"));
        }
        if (symbols_ == kNoStream) return;
        if (globals != kNoStream) globals_ = readHash(globals, 0, file_.size(globals), true);
        if (publics != kNoStream) {
            const Bytes head = file_.read(
                publics, 0, std::min<std::uint32_t>(kPublicsHeaderSize, file_.size(publics)));
            if (head.size() < kPublicsHeaderSize) throw Damage("the publics stream is too short");
            // The hash's own header sizes its records; the publics' header's count for the
            // hash only bounds it, and the stream bounds both.
            const std::uint64_t hashBytes =
                std::min<std::uint64_t>(u32(head, 0), file_.size(publics) - kPublicsHeaderSize);
            publics_ = readHash(publics, kPublicsHeaderSize, hashBytes, false);
        }
    }

    // The descriptors the module-info part actually holds, whatever count another part gives.
    void readModules(std::uint64_t at, std::uint64_t size) {
        const Bytes bytes = file_.read(kDbiStream, at, size);
        std::size_t offset = 0;
        while (offset < bytes.size()) {
            if (bytes.size() - offset < kModuleHeaderSize)
                throw Damage("a module descriptor ends early");
            Module module;
            module.stream = u16(bytes, offset + 34);
            module.symbolBytes = u32(bytes, offset + 36);
            // Two NUL-terminated names, then padding to four bytes.
            std::size_t end = offset + kModuleHeaderSize;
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
        if (bytes.size() % kSectionHeaderSize != 0)
            throw Damage("the section header stream is not a whole number of headers");
        for (std::size_t at = 0; at < bytes.size(); at += kSectionHeaderSize)
            sectionAddresses_.push_back(u32(bytes, at + 12));
    }

    HashTable readHash(std::uint32_t stream, std::uint64_t at, std::uint64_t size, bool buckets) {
        const char* what = buckets ? "the globals' hash" : "the publics' hash";
        if (size < 16) throw Damage(std::string(what) + " is too short");
        const Bytes header = file_.read(stream, at, 16);
        if (u32(header, 0) != kHashHeaderSignature || u32(header, 4) != kHashHeaderVersion)
            throw Damage(std::string(what) + " has an unknown version");
        HashTable table;
        table.stream = stream;
        table.at = at;
        table.recordBytes = u32(header, 8);
        const std::uint32_t bucketBytes = u32(header, 12);
        if (table.recordBytes % 8 != 0 || table.recordBytes > size - 16)
            throw Damage(std::string(what) + "'s records do not fit its stream");
        // No buckets: no name is in the hash. Otherwise the bitmap says how many there are;
        // the header's byte count for them is not needed, and not held against the file.
        if (!buckets || table.recordBytes == 0 || bucketBytes == 0) return table;
        const std::uint64_t bitmapAt = 16 + std::uint64_t{table.recordBytes};
        if (size - bitmapAt < kBitmapWords * 4)
            throw Damage(std::string(what) + "'s buckets do not fit its stream");
        const Bytes bitmap = file_.read(stream, at + bitmapAt, kBitmapWords * 4);
        std::size_t used = 0;
        for (std::size_t i = 0; i < kBitmapWords; ++i) {
            table.bitmap.push_back(u32(bitmap, 4 * i));
            used += static_cast<std::size_t>(std::popcount(table.bitmap.back()));
        }
        if (used * 4 > size - bitmapAt - kBitmapWords * 4)
            throw Damage(std::string(what) + "'s buckets do not fit its stream");
        const Bytes list = file_.read(stream, at + bitmapAt + kBitmapWords * 4, used * 4);
        for (std::size_t i = 0; i < used; ++i) table.buckets.push_back(u32(list, 4 * i));
        return table;
    }

    // The hash records' offsets into the symbol records (each one past the record).
    std::vector<std::uint32_t> recordOffsets(const HashTable& table, std::uint32_t first,
                                             std::uint32_t last) const {
        const Bytes bytes = file_.read(table.stream, table.at + 16 + std::uint64_t{first} * 8,
                                       std::uint64_t{last - first} * 8);
        std::vector<std::uint32_t> offsets;
        offsets.reserve(last - first);
        for (std::size_t i = 0; i < bytes.size(); i += 8) offsets.push_back(u32(bytes, i));
        return offsets;
    }

    // Where the record (kind and body, after its length) at `at` of a run of symbol records
    // ends, or nothing when it runs past them.
    static std::optional<std::size_t> recordEnd(const Bytes& records, std::size_t at) {
        if (at > records.size() || records.size() - at < 4) return std::nullopt;
        const std::uint16_t length = u16(records, at);
        if (length < 2 || length > records.size() - at - 2) return std::nullopt;
        return at + 2 + length;
    }

    // A globals' record: its kind and, for a procedure reference, no more of it than a name
    // of `nameSize` bytes needs, so that a long record costs no more than a short one. `cut`
    // says that more of the record follows.
    struct GlobalRecord {
        Bytes bytes;
        bool cut = false;
    };
    std::optional<GlobalRecord> globalRecord(std::uint32_t at, std::size_t nameSize) const {
        const std::uint32_t size = file_.size(symbols_);
        if (at >= size || size - at < 4) return std::nullopt;
        const Bytes head = file_.read(symbols_, at, 4);
        const std::uint16_t length = u16(head, 0);
        if (length < 2 || length > size - at - 2) return std::nullopt;
        const std::uint16_t kind = u16(head, 2);
        if (kind != S_PROCREF && kind != S_LPROCREF) return GlobalRecord{Bytes(2, 0), true};
        const std::uint64_t take =
            std::min<std::uint64_t>(length, 12 + std::uint64_t{nameSize} + 1);
        return GlobalRecord{file_.read(symbols_, at + 2, take), take < length};
    }

    std::optional<std::uint32_t> rvaOf(std::uint16_t segment, std::uint32_t offset) const {
        if (segment == 0 || segment > sectionAddresses_.size()) return std::nullopt;
        const std::uint64_t rva = std::uint64_t{sectionAddresses_[segment - 1]} + offset;
        if (rva > UINT32_MAX) return std::nullopt;
        return static_cast<std::uint32_t>(rva);
    }

    // The procedure a reference in the globals points to, in its module's symbols.
    std::optional<Symbol> procedure(const GlobalRecord& start, const std::string& name) const {
        // Kind, sum of the name, offset in the module's stream, module (from 1), name.
        const Bytes& reference = start.bytes;
        if (start.cut) {
            // The name's bytes and its NUL are there; what follows is not read.
            const std::string_view named(reinterpret_cast<const char*>(reference.data()) + 12,
                                         reference.size() - 12);
            if (named.substr(0, name.size()) != name || named[name.size()] != '\0')
                return std::nullopt;
        } else if (nameIn(reference, 12) != name) {
            return std::nullopt;
        }
        const std::uint32_t offset = u32(reference, 6);
        const std::uint16_t number = u16(reference, 10);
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
        if (offset < 4 || offset >= module.symbolBytes || module.symbolBytes - offset < 4)
            throw Damage("a procedure reference points past its module's symbols");
        const Bytes head = file_.read(module.stream, offset, 2);
        const std::uint16_t length = u16(head, 0);
        if (length < 2 || length > module.symbolBytes - offset - 2)
            throw Damage("a procedure record runs past its module's symbols");
        const Bytes record = file_.read(module.stream, offset + 2, length);
        const std::uint16_t kind = u16(record, 0);
        if (kind != S_GPROC32 && kind != S_LPROC32 && kind != S_GPROC32_ID && kind != S_LPROC32_ID)
            return std::nullopt;
        // Kind, parent, end, next, length, debug start and end, type, offset, segment, flags.
        Symbol found;
        found.name = name;
        found.recordName = std::string(nameIn(record, 37));
        found.from = "procedure";
        found.offset = u32(record, 30);
        found.segment = u16(record, 34);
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
        const std::uint32_t records = table.recordBytes / 8;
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
            const std::uint16_t kind = u16(record->bytes, 0);
            if (kind != S_PROCREF && kind != S_LPROCREF) continue;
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
                 recordOffsets(*publics_, 0, publics_->recordBytes / 8)) {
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
            if (u16(records, at + 2) != S_PUB32) continue;
            // Length, kind, flags, offset, segment, name. A name past the bound is passed
            // over, so no more of it is searched for its end.
            if (*end - at < 14) throw Damage("a symbol record ends before its name");
            const auto* begin = reinterpret_cast<const char*>(records.data()) + at + 14;
            const std::string_view rest(begin, std::min(*end - at - 14, kNameLimit + 1));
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
            found.offset = u32(records, at + 2 + 6);
            found.segment = u16(records, at + 2 + 10);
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

// Writes altered copies of a program database for the check's tests: damaged ones (nil
// streams, missing module descriptors, a block listed over and over), hostile ones (names
// nesting templates thousands deep, a symbol-record stream larger than memory) and two that
// are valid but tell a lookup apart from a careless one (the same GUID with another age;
// publics only, where another class's member of the same name comes first). It reads and
// writes the container itself, with none of the tool's reading code, so a fault in the tool's
// reader cannot hide in its own fixtures; it takes only the writer's name hash from it, which
// the oracle holds to LLVM's.
// Usage: pdb_cases INPUT.pdb OUTPUT_FOLDER [REPEATS [seeds]]  (REPEATS: how many times the
// repeated block is listed, default 200000; seeds: small copies for the fuzzer's corpus, in
// 512-byte blocks, without the type streams, the hostile names shorter, the huge one left out)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "format/bytes.h"
#include "pdb/records.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
std::uint32_t kBlock = 4096;
constexpr std::uint32_t kNil = 0xFFFFFFFF;
constexpr char kMagic[32] =
    "Microsoft C/C++ MSF 7.00\r\n\x1a"
    "DS\0\0";

std::uint32_t get32(const Bytes& bytes, std::size_t at) {
    return mirrel::format::View(bytes).u32(at, "the input");
}
std::uint16_t get16(const Bytes& bytes, std::size_t at) {
    return mirrel::format::View(bytes).u16(at, "the input");
}
void put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
}
void put16(Bytes& bytes, std::size_t at, std::uint16_t value) {
    bytes.at(at) = static_cast<std::uint8_t>(value);
    bytes.at(at + 1) = static_cast<std::uint8_t>(value >> 8);
}
void append32(Bytes& bytes, std::uint32_t value) {
    bytes.resize(bytes.size() + 4);
    put32(bytes, bytes.size() - 4, value);
}

struct Stream {
    bool nil = false;
    Bytes data;
    std::uint64_t size = 0;    // at least data.size(); the rest is zeros, left unwritten
    std::uint32_t repeat = 0;  // when set: one block of data, listed this many times
    int sharesWith = -1;       // when set: no blocks of its own, that stream's listed again
};

struct Pdb {
    std::vector<Stream> streams;
};

Pdb readPdb(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < 56 || std::memcmp(file.data(), kMagic, 32) != 0)
        throw std::runtime_error("not an MSF 7.00 file");
    const std::uint32_t block = get32(file, 32);
    const std::uint32_t directoryBytes = get32(file, 44);
    const std::uint32_t map = get32(file, 52);
    Bytes directory;
    for (std::uint32_t i = 0; i * block < directoryBytes; ++i) {
        const std::size_t at = std::size_t{get32(file, std::size_t{map} * block + 4 * i)} * block;
        directory.insert(directory.end(), file.begin() + at, file.begin() + at + block);
    }
    Pdb pdb;
    const std::uint32_t count = get32(directory, 0);
    std::size_t next = 4 + 4 * std::size_t{count};
    for (std::uint32_t i = 0; i < count; ++i) {
        Stream stream;
        const std::uint32_t size = get32(directory, 4 + 4 * i);
        stream.nil = size == kNil;
        if (!stream.nil) {
            for (std::uint32_t done = 0; done < size; done += block, next += 4) {
                const std::size_t at = std::size_t{get32(directory, next)} * block;
                const std::size_t take = std::min<std::size_t>(block, size - done);
                stream.data.insert(stream.data.end(), file.begin() + at, file.begin() + at + take);
            }
            stream.size = size;
        }
        pdb.streams.push_back(std::move(stream));
    }
    return pdb;
}

void writePdb(const Pdb& pdb, const std::string& path) {
    // Superblock, two free block maps, then each stream's blocks, the directory and its map.
    std::uint32_t nextBlock = 3;
    std::vector<std::pair<std::uint32_t, const Stream*>> placed;
    std::vector<std::uint32_t> firstOf(pdb.streams.size(), 0);
    for (std::size_t i = 0; i < pdb.streams.size(); ++i) {
        const Stream& stream = pdb.streams[i];
        if (stream.nil || stream.sharesWith >= 0) continue;
        placed.emplace_back(nextBlock, &stream);
        firstOf[i] = nextBlock;
        const std::uint64_t blocks = (stream.size + kBlock - 1) / kBlock;
        nextBlock += stream.repeat != 0 ? 1 : static_cast<std::uint32_t>(blocks);
    }
    Bytes directory;
    append32(directory, static_cast<std::uint32_t>(pdb.streams.size()));
    for (const Stream& stream : pdb.streams) {
        const std::uint64_t size =
            stream.sharesWith >= 0 ? pdb.streams.at(stream.sharesWith).size : stream.size;
        append32(directory, stream.nil ? kNil : static_cast<std::uint32_t>(size));
    }
    for (const Stream& stream : pdb.streams) {
        if (stream.nil) continue;
        const Stream& owner = stream.sharesWith >= 0 ? pdb.streams.at(stream.sharesWith) : stream;
        const std::uint32_t first =
            firstOf[stream.sharesWith >= 0 ? static_cast<std::size_t>(stream.sharesWith)
                                           : static_cast<std::size_t>(&stream - &pdb.streams[0])];
        const std::uint64_t blocks = (owner.size + kBlock - 1) / kBlock;
        for (std::uint64_t i = 0; i < blocks; ++i)
            append32(directory, owner.repeat != 0 ? first : static_cast<std::uint32_t>(first + i));
    }
    const std::uint32_t directoryBlocks =
        static_cast<std::uint32_t>((directory.size() + kBlock - 1) / kBlock);
    const std::uint32_t directoryAt = nextBlock;
    const std::uint32_t mapAt = directoryAt + directoryBlocks;
    const std::uint32_t total = mapAt + 1;
    Bytes super(kBlock);
    std::memcpy(super.data(), kMagic, 32);
    put32(super, 32, kBlock);
    put32(super, 36, 1);
    put32(super, 40, total);
    put32(super, 44, static_cast<std::uint32_t>(directory.size()));
    put32(super, 52, mapAt);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    auto at = [&out](std::uint64_t block, const Bytes& bytes) {
        out.seekp(static_cast<std::streamoff>(block * kBlock));
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    };
    at(0, super);
    at(1, Bytes(2 * kBlock, 0));
    for (const auto& [first, stream] : placed) at(first, stream->data);
    directory.resize(std::size_t{directoryBlocks} * kBlock);
    at(directoryAt, directory);
    Bytes map(kBlock);
    for (std::uint32_t i = 0; i < directoryBlocks; ++i) put32(map, 4 * i, directoryAt + i);
    at(mapAt, map);
    if (!out) throw std::runtime_error("cannot write " + path);
}

Stream& stream(Pdb& pdb, std::uint16_t index) {
    if (index >= pdb.streams.size()) throw std::runtime_error("no stream " + std::to_string(index));
    return pdb.streams[index];
}
void setData(Stream& stream, Bytes data) {
    stream.data = std::move(data);
    stream.size = stream.data.size();
}

// The streams the debug information names, and its parts' places.
struct Dbi {
    std::uint16_t globals, publics, symbols;
    std::vector<std::uint16_t> moduleStreams;
};
Dbi dbiOf(const Pdb& pdb) {
    const Bytes& dbi = pdb.streams.at(3).data;
    Dbi out{get16(dbi, 12), get16(dbi, 16), get16(dbi, 20), {}};
    const std::size_t end = 64 + get32(dbi, 24);
    for (std::size_t at = 64; at < end;) {
        out.moduleStreams.push_back(get16(dbi, at + 34));
        std::size_t name = at + 64;
        for (int i = 0; i < 2; ++i) {
            while (dbi.at(name) != 0) ++name;
            ++name;
        }
        at = (name + 3) & ~std::size_t{3};
    }
    return out;
}

struct Public {
    std::uint32_t offset;
    std::uint16_t segment;
    std::string name;
};

std::vector<Public> publicsOf(const Pdb& pdb) {
    const Dbi dbi = dbiOf(pdb);
    const Bytes& publics = pdb.streams.at(dbi.publics).data;
    const Bytes& symbols = pdb.streams.at(dbi.symbols).data;
    std::vector<Public> out;
    const std::uint32_t records = get32(publics, 28 + 8) / 8;
    for (std::uint32_t i = 0; i < records; ++i) {
        const std::uint32_t at = get32(publics, 28 + 16 + 8 * i) - 1;
        if (get16(symbols, at + 2) != 0x110E) continue;
        const char* name = reinterpret_cast<const char*>(symbols.data() + at + 14);
        out.push_back({get32(symbols, at + 8), get16(symbols, at + 12), std::string(name)});
    }
    return out;
}

// Replaces the publics with `list`, their records appended to the symbol records; the
// globals are dropped, so a lookup has only the publics to go through.
void publicsOnly(Pdb& pdb, const std::vector<Public>& list) {
    const Dbi dbi = dbiOf(pdb);
    put16(stream(pdb, 3).data, 12, 0xFFFF);
    Stream& symbols = stream(pdb, dbi.symbols);
    Bytes hash;
    append32(hash, 0xFFFFFFFF);
    append32(hash, 0xF12F091A);
    append32(hash, static_cast<std::uint32_t>(8 * list.size()));
    append32(hash, 516 + 4);
    for (const Public& item : list) {
        Bytes record(2 + 12 + item.name.size() + 1);
        record.resize((record.size() + 3) & ~std::size_t{3});
        put16(record, 0, static_cast<std::uint16_t>(record.size() - 2));
        put16(record, 2, 0x110E);
        put32(record, 8, item.offset);
        put16(record, 12, item.segment);
        std::memcpy(record.data() + 14, item.name.data(), item.name.size());
        append32(hash, static_cast<std::uint32_t>(symbols.data.size() + 1));
        append32(hash, 1);
        symbols.data.insert(symbols.data.end(), record.begin(), record.end());
    }
    symbols.size = symbols.data.size();
    // Every record in the first bucket.
    append32(hash, 1);
    for (int i = 1; i < 129; ++i) append32(hash, 0);
    append32(hash, 0);
    Bytes publics(28);
    put32(publics, 0, static_cast<std::uint32_t>(hash.size()));
    publics.insert(publics.end(), hash.begin(), hash.end());
    setData(stream(pdb, dbi.publics), std::move(publics));
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// A symbol record of the largest length, of `kind`, its name `name` and filler up to its
// last byte, the name's NUL.
Bytes largestRecord(std::uint16_t kind, std::size_t nameAt, const std::string& name) {
    Bytes record(2 + 0xFFFF, 'x');
    put16(record, 0, 0xFFFF);
    put16(record, 2, kind);
    std::fill(record.begin() + 4, record.begin() + 2 + static_cast<std::ptrdiff_t>(nameAt), 0);
    std::memcpy(record.data() + 2 + nameAt, name.data(), name.size());
    record.back() = 0;
    return record;
}

// A name hash of `count` records all pointing at `offset` (from 0) of the symbol records, in
// the bucket of `name` when `bucketOf` is set; without buckets otherwise.
Bytes hashAllAt(std::uint32_t count, std::uint32_t offset, const std::string* bucketOf) {
    Bytes hash;
    append32(hash, 0xFFFFFFFF);
    append32(hash, 0xF12F091A);
    append32(hash, 8 * count);
    append32(hash, bucketOf ? 516 + 4 : 0);
    hash.reserve(hash.size() + std::size_t{8} * count + 520);
    for (std::uint32_t i = 0; i < count; ++i) {
        append32(hash, offset + 1);
        append32(hash, 1);
    }
    if (bucketOf) {
        const std::uint32_t bucket = mirrel::pdb::nameHash(*bucketOf) % mirrel::pdb::kHashBuckets;
        for (std::uint32_t word = 0; word < 129; ++word)
            append32(hash, word == bucket / 32 ? 1u << (bucket % 32) : 0);
        append32(hash, 0);
    }
    return hash;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: pdb_cases INPUT.pdb OUTPUT_FOLDER [REPEATS]\n", stderr);
        return 2;
    }
    try {
        const Pdb original = readPdb(argv[1]);
        const std::string folder = argv[2];
        const std::uint32_t repeats =
            argc > 3 ? static_cast<std::uint32_t>(std::stoul(argv[3])) : 200000;
        const bool seeds = argc > 4 && std::string(argv[4]) == "seeds";
        if (seeds) kBlock = 512;
        const Dbi dbi = dbiOf(original);
        auto make = [&](const std::string& name, const std::function<void(Pdb&)>& change) {
            Pdb pdb = original;
            if (seeds) {
                for (std::uint16_t types : {2, 4}) setData(stream(pdb, types), {});
            }
            change(pdb);
            writePdb(pdb, folder + "/" + name + ".pdb");
        };
        make("nil-info", [](Pdb& pdb) { stream(pdb, 1).nil = true; });
        make("nil-dbi", [](Pdb& pdb) { stream(pdb, 3).nil = true; });
        make("nil-globals", [&](Pdb& pdb) { stream(pdb, dbi.globals).nil = true; });
        make("nil-publics", [&](Pdb& pdb) { stream(pdb, dbi.publics).nil = true; });
        make("nil-symbols", [&](Pdb& pdb) { stream(pdb, dbi.symbols).nil = true; });
        make("nil-modules", [&](Pdb& pdb) {
            for (std::uint16_t module : dbi.moduleStreams)
                if (module != 0xFFFF) stream(pdb, module).nil = true;
        });
        // The module descriptors gone; the file-info part still counts the modules.
        make("no-modules", [](Pdb& pdb) {
            Bytes& data = stream(pdb, 3).data;
            const std::uint32_t size = get32(data, 24);
            data.erase(data.begin() + 64, data.begin() + 64 + size);
            put32(data, 24, 0);
            stream(pdb, 3).size = data.size();
        });
        // Publics only, their stream one block listed over and over, its hash claiming
        // all of it: were the list taken as it is, the lookup would read and walk
        // REPEATS blocks of records.
        make("repeated-block-publics", [&](Pdb& pdb) {
            put16(stream(pdb, 3).data, 12, 0xFFFF);
            Stream& publics = stream(pdb, dbi.publics);
            publics.data.resize(kBlock);
            publics.size = std::uint64_t{repeats} * kBlock;
            publics.repeat = repeats;
            const auto hashBytes = static_cast<std::uint32_t>(publics.size - 28);
            put32(publics.data, 0, hashBytes);
            put32(publics.data, 28 + 8, (hashBytes - 16) & ~std::uint32_t{7});
            put32(publics.data, 28 + 12, 0);
        });
        // Ten publics of the wanted name whose parameter nests class templates ~9,300 deep.
        make("nested-templates", [&](Pdb& pdb) {
            std::vector<Public> list;
            std::string type = "H";
            for (int i = 0; i < (seeds ? 400 : 9300); ++i) type = "V?$A@" + type + "@@";
            for (int i = 0; i < (seeds ? 2 : 10); ++i)
                list.push_back({0x10 * static_cast<std::uint32_t>(i), 1,
                                "?SprintPressed@AFGCharacterPlayer@@QEAAX" + type + "@Z"});
            for (const Public& item : publicsOf(pdb)) list.push_back(item);
            publicsOnly(pdb, list);
        });
        // Publics as deeply nested as the symbol service's 2,000 bytes allow, in the two
        // shortest ways to nest (pointers, class templates), before the real ones.
        make("nested-within-bound", [](Pdb& pdb) {
            const std::string head = "?SprintPressed@AFGCharacterPlayer@@QEAAX";
            std::string pointers = "H", templates = "H";
            while (head.size() + pointers.size() + 3 + 2 <= 2000) pointers = "PEA" + pointers;
            while (head.size() + templates.size() + 7 + 2 <= 2000)
                templates = "V?$A@" + templates + "@@";
            std::vector<Public> list{{0, 1, head + pointers + "@Z"},
                                     {0, 1, head + templates + "@Z"}};
            for (const Public& item : publicsOf(pdb)) list.push_back(item);
            publicsOnly(pdb, list);
        });
        // Hash records by the REPEATS*10 (the publics' by the REPEATS*50), all pointing at one
        // record of the largest length, which is not the one asked for: were each read whole,
        // the lookup would read the same 64 KiB over and over. The globals' point at a
        // procedure reference in the wanted name's bucket; the publics' at a public whose name
        // is past the bound, before the real publics.
        make("one-record-for-all-globals", [&](Pdb& pdb) {
            const std::string wanted = "AFGCharacterPlayer::SprintPressed";
            Stream& symbols = stream(pdb, dbi.symbols);
            const auto at = static_cast<std::uint32_t>(symbols.data.size());
            const Bytes record = largestRecord(0x1125, 12, wanted + "Not");
            symbols.data.insert(symbols.data.end(), record.begin(), record.end());
            symbols.size = symbols.data.size();
            setData(stream(pdb, dbi.globals), hashAllAt(repeats * 10, at, &wanted));
        });
        make("one-record-for-all-publics", [&](Pdb& pdb) {
            const std::vector<Public> real = publicsOf(pdb);
            publicsOnly(pdb, real);
            Stream& symbols = stream(pdb, dbi.symbols);
            const auto at = static_cast<std::uint32_t>(symbols.data.size());
            const Bytes record = largestRecord(0x110E, 12, "?SprintPressed@AFGCharacterPlayer@@");
            symbols.data.insert(symbols.data.end(), record.begin(), record.end());
            symbols.size = symbols.data.size();
            Bytes& publics = stream(pdb, dbi.publics).data;
            const std::uint32_t realRecords = get32(publics, 28 + 8) / 8;
            Bytes hash = hashAllAt(repeats * 50, at, nullptr);
            for (std::uint32_t i = 0; i < realRecords; ++i) {
                for (int byte = 0; byte < 8; ++byte)
                    hash.push_back(publics[28 + 16 + 8 * i + byte]);
            }
            put32(hash, 8, static_cast<std::uint32_t>(8 * (repeats * 50 + realRecords)));
            Bytes out(28);
            put32(out, 0, static_cast<std::uint32_t>(hash.size()));
            out.insert(out.end(), hash.begin(), hash.end());
            setData(stream(pdb, dbi.publics), std::move(out));
        });
        // Ten thousand publics nesting class templates as deep as 2,000 bytes allow, before
        // the real ones, none of the wanted name. In a namespace, they name the wanted class
        // and member, so each must be undecorated to be told apart, which costs far more
        // than their bytes; of another class, none need be.
        for (const std::string scope : {"AFGCharacterPlayer@Y", "Y"}) {
            make(
                std::string("many-nested-publics-") + (scope == "Y" ? "other-class" : "namespaced"),
                [&, scope](Pdb& pdb) {
                    const std::string head = "?SprintPressed@" + scope + "@@QEAAX";
                    std::string type = "H";
                    while (head.size() + type.size() + 7 + 2 <= 2000) type = "V?$A@" + type + "@@";
                    std::vector<Public> list(seeds ? 50 : 10000, Public{0, 1, head + type + "@Z"});
                    for (const Public& item : publicsOf(pdb)) list.push_back(item);
                    publicsOnly(pdb, list);
                });
        }
        // The age that counts is the debug information's: the info stream's alone raised
        // changes nothing, the debug information's alone makes the database another build's.
        make("next-info-age",
             [](Pdb& pdb) { put32(stream(pdb, 1).data, 8, get32(stream(pdb, 1).data, 8) + 1); });
        make("next-dbi-age",
             [](Pdb& pdb) { put32(stream(pdb, 3).data, 8, get32(stream(pdb, 3).data, 8) + 1); });
        // An empty debug information stream: a database without symbols, not a damaged one.
        make("empty-dbi", [](Pdb& pdb) { setData(stream(pdb, 3), {}); });
        // The section header stream named as the first stream past the directory.
        make("sections-past-the-directory", [](Pdb& pdb) {
            Bytes& data = stream(pdb, 3).data;
            std::uint64_t optional = 64;
            for (const std::size_t part : {24, 28, 32, 36, 40, 52}) optional += get32(data, part);
            put16(data, optional + 10, static_cast<std::uint16_t>(pdb.streams.size()));
        });
        // Publics of the wanted name whose decorated names are one byte past the symbol
        // service's bound (float parameters), then exactly at it (int parameters): the first
        // is passed over, the second found.
        make("names-at-the-bound", [](Pdb& pdb) {
            const std::string head = "?SprintPressed@AFGCharacterPlayer@@QEAAX";
            std::vector<Public> list{
                {0x10, 1, head + std::string(2001 - head.size() - 2, 'M') + "@Z"},
                {0x20, 1, head + std::string(2000 - head.size() - 2, 'H') + "@Z"}};
            for (const Public& item : publicsOf(pdb)) list.push_back(item);
            publicsOnly(pdb, list);
        });
        // A public of the wanted name, 16 levels of class templates each naming the one
        // inside it twice by back-reference: 265 bytes that render to gigabytes, as the
        // demangler memorises each level as its text. It is not taken apart; the real
        // public after it is found.
        make("exponential-public", [](Pdb& pdb) {
            std::string type = "V?$A@H@@";
            for (int level = 0; level < 16; ++level) type = "V?$A@" + type + "V1@V1@@@";
            std::vector<Public> list{
                {0x10, 1, "?SprintPressed@AFGCharacterPlayer@@QEAAX" + type + "@Z"}};
            for (const Public& item : publicsOf(pdb)) list.push_back(item);
            publicsOnly(pdb, list);
        });
        // The same GUID, one build later.
        make("next-age", [](Pdb& pdb) {
            put32(stream(pdb, 1).data, 8, get32(stream(pdb, 1).data, 8) + 1);
            put32(stream(pdb, 3).data, 8, get32(stream(pdb, 3).data, 8) + 1);
        });
        // The old directory (stream 0), which writers keep and readers never read, is not
        // held to the rule on blocks named twice: here one block listed REPEATS times. Named as
        // a stream the lookup reads, it would be that large, and its bytes taken for records.
        const std::pair<const char*, std::size_t> roles[] = {
            {"globals", 12}, {"publics", 16}, {"symbols", 20}, {"sections", 0}};
        for (const auto& [role, field] : roles) {
            make(std::string("old-directory-as-") + role, [&, field = field](Pdb& pdb) {
                Stream& old = stream(pdb, 0);
                old.nil = false;
                old.data.assign(kBlock, 0x5A);
                old.size = std::uint64_t{repeats} * kBlock;
                old.repeat = repeats;
                Bytes& data = stream(pdb, 3).data;
                if (field != 0) {
                    put16(data, field, 0);
                    return;
                }
                std::uint64_t optional = 64;
                for (const std::size_t part : {24, 28, 32, 36, 40, 52})
                    optional += get32(data, part);
                if (get32(data, 48) < 12) throw std::runtime_error("no section header slot");
                put16(data, optional + 10, 0);
            });
        }
        // The old directory listing the blocks of the symbol records: a valid database.
        make("old-directory-shares-blocks", [&](Pdb& pdb) {
            stream(pdb, 0).nil = false;
            stream(pdb, 0).sharesWith = dbi.symbols;
        });
        // Before each of the character's publics, another class's member of the same name
        // at another address.
        make("publics-other-class-first", [](Pdb& pdb) {
            std::vector<Public> list;
            for (const Public& item : publicsOf(pdb)) {
                const std::string other = replaced(item.name, "@AFGCharacterPlayer@@", "@Y@@");
                if (other != item.name) list.push_back({item.offset + 0x100, item.segment, other});
                list.push_back(item);
            }
            publicsOnly(pdb, list);
        });
        // Publics only, with 3 GiB of zeroed symbol records after the real ones (a sparse
        // file): reading them all needs more memory than a limited process has.
        if (seeds) return 0;
        make("huge-symbol-records", [](Pdb& pdb) {
            publicsOnly(pdb, publicsOf(pdb));
            Stream& symbols = stream(pdb, dbiOf(pdb).symbols);
            symbols.size = std::uint64_t{3} << 30;
        });
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pdb_cases: %s\n", error.what());
        return 1;
    }
    return 0;
}

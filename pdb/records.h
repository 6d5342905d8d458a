// The program database's records, as they lie in its streams, and the two things a reader
// must compute exactly as the original writer does: the globals' name hash.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "format/bytes.h"
#include "format/codeview.h"

namespace mirrel::pdb {

using format::le16;
using format::le32;
using format::les32;

inline constexpr std::uint32_t kInfoStream = 1;
inline constexpr std::uint32_t kDbiStream = 3;
inline constexpr std::uint16_t kNoStream = 0xFFFF;

// The GUID is the one an executable's CodeView record names (format/codeview.h).
using format::Guid;

// Stream 1, the info stream: its header.
struct InfoHeader {
    le32 version;
    le32 signature;
    le32 age;
    Guid guid;
};
static_assert(sizeof(InfoHeader) == 28);

inline constexpr std::uint32_t kDbiNewFormat = 0xFFFFFFFF;

// Stream 3, the debug information stream: its header. The parts it sizes follow it in the
// order module info, section contributions, section map, file info, type server map, EC
// names, optional debug header; sizes are signed on disk.
struct DbiHeader {
    le32 signature;  // kDbiNewFormat
    le32 version;
    le32 age;
    le16 globalsStream;
    le16 buildNumber;
    le16 publicsStream;
    le16 writerVersion;
    le16 symbolRecordStream;
    le16 writerBuild;
    les32 moduleInfoBytes;
    les32 sectionContributionBytes;
    les32 sectionMapBytes;
    les32 fileInfoBytes;
    les32 typeServerMapBytes;
    le32 mfcTypeServer;
    les32 optionalDebugHeaderBytes;
    les32 ecNamesBytes;
    le16 flags;
    le16 machine;
    le32 reserved;
};
static_assert(sizeof(DbiHeader) == 64);

// The optional debug header: a list of stream numbers, read as far as the section headers'.
struct DebugStreamsToSections {
    le16 fpo;
    le16 exception;
    le16 fixup;
    le16 omapToSource;
    le16 omapFromSource;
    le16 sectionHeaders;
};
static_assert(sizeof(DebugStreamsToSections) == 12);

struct SectionContribution {
    le16 section;
    le16 padding;
    les32 offset;
    les32 size;
    le32 characteristics;
    le16 module;
    le16 padding2;
    le32 dataCrc;
    le32 relocationsCrc;
};
static_assert(sizeof(SectionContribution) == 28);

// A module descriptor of the module-info part; two NUL-terminated names follow it, then
// padding to four bytes.
struct ModuleInfo {
    le32 opened;
    SectionContribution contribution;
    le16 flags;
    le16 symbolStream;
    le32 symbolBytes;
    le32 linesBytes;
    le32 c13LinesBytes;
    le16 sourceFiles;
    le16 padding;
    le32 fileNameOffsets;  // the writer's memory, not the file's
    le32 sourceNameIndex;
    le32 databasePathIndex;
};
static_assert(sizeof(ModuleInfo) == 64);

// A record of the section header stream, as the image's own.
struct SectionHeader {
    std::array<char, 8> name;
    le32 virtualSize;
    le32 virtualAddress;
    le32 rawSize;
    le32 rawAt;
    le32 relocationsAt;
    le32 lineNumbersAt;
    le16 relocations;
    le16 lineNumbers;
    le32 characteristics;
};
static_assert(sizeof(SectionHeader) == 40);

// The publics stream's header; the publics' name hash follows it.
struct PublicsHeader {
    le32 hashBytes;
    le32 addressMapBytes;
    le32 thunks;
    le32 thunkSize;
    le16 thunkTableSection;
    le16 padding;
    le32 thunkTableOffset;
    le32 sections;
};
static_assert(sizeof(PublicsHeader) == 28);

inline constexpr std::uint32_t kHashSignature = 0xFFFFFFFF;
inline constexpr std::uint32_t kHashVersion = 0xF12F091A;
inline constexpr std::uint32_t kHashBuckets = 4096;
// The buckets' bitmap: one bit for each bucket and one more, in whole words.
inline constexpr std::size_t kBitmapWords = (kHashBuckets + 1 + 31) / 32;
// Hash records are eight bytes on disk; their bucket offsets count twelve, the size of the
// record in the original writer's memory.
inline constexpr std::uint32_t kBucketRecordSize = 12;

// A name hash of the globals' kind (the globals stream, and the publics' after their
// header): this header, its records, then the bitmap and the buckets it marks.
struct HashHeader {
    le32 signature;
    le32 version;
    le32 recordBytes;
    le32 bucketBytes;
};
static_assert(sizeof(HashHeader) == 16);

struct HashRecord {
    le32 offset;  // into the symbol records, plus one (0: none)
    le32 references;
};
static_assert(sizeof(HashRecord) == 8);

inline constexpr std::uint16_t S_PUB32 = 0x110E;
inline constexpr std::uint16_t S_PROCREF = 0x1125;
inline constexpr std::uint16_t S_LPROCREF = 0x1127;
inline constexpr std::uint16_t S_LPROC32 = 0x110F;
inline constexpr std::uint16_t S_GPROC32 = 0x1110;
inline constexpr std::uint16_t S_LPROC32_ID = 0x1146;
inline constexpr std::uint16_t S_GPROC32_ID = 0x1147;

// Every symbol record begins with its length, which counts the bytes after it. The records
// below are declared from the kind on, as the length counts them.
struct SymbolHeader {
    le16 length;
    le16 kind;
};
static_assert(sizeof(SymbolHeader) == 4);
inline constexpr std::size_t kLengthBytes = sizeof(SymbolHeader::length);

// S_PROCREF, S_LPROCREF; the name follows.
struct ProcedureReference {
    le16 kind;
    le32 nameSum;
    le32 symbolOffset;  // from the start of the module's stream
    le16 module;        // from 1
};
static_assert(sizeof(ProcedureReference) == 12);

// A module's stream begins with its symbols, and they with a signature.
inline constexpr std::uint32_t kModuleSignatureBytes = 4;

// S_GPROC32, S_LPROC32 and their _ID forms; the name follows.
struct Procedure {
    le16 kind;
    le32 parent;
    le32 end;
    le32 next;
    le32 codeSize;
    le32 debugStart;
    le32 debugEnd;
    le32 type;
    le32 codeOffset;
    le16 segment;
    std::uint8_t flags;
};
static_assert(sizeof(Procedure) == 37);

// S_PUB32; the name follows.
struct Public {
    le16 kind;
    le32 flags;
    le32 offset;
    le16 segment;
};
static_assert(sizeof(Public) == 12);

// The globals' name hash, as the original writer computes it.
inline std::uint32_t nameHash(std::string_view name) {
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

}  // namespace mirrel::pdb

// The PE/COFF records the tools read, as they lie on disk. Field names are ours; each size
// is the format's, checked below, so a record is read whole instead of field by bare offset.
#pragma once

#include <cstdint>

#include "format/bytes.h"
#include "format/codeview.h"

namespace mirrel::pe::records {

using format::le16;
using format::le32;
using format::le64;

// The MS-DOS stub's header: its signature and where the PE header begins.
struct DosHeader {
    std::uint8_t signature[2];  // "MZ"
    std::uint8_t stub[58];
    le32 peHeaderOffset;
};

// Follows the four-byte "PE\0\0".
struct FileHeader {
    le16 machine;
    le16 sectionCount;
    le32 timeStamp;
    le32 symbolTableOffset;  // the COFF symbols, whose string table long section names use
    le32 symbolCount;
    le16 optionalHeaderSize;
    le16 characteristics;
};
inline constexpr std::uint16_t kMachineAmd64 = 0x8664;
inline constexpr std::uint16_t kCharacteristicDll = 0x2000;
inline constexpr std::uint32_t kSymbolSize = 18;

// The PE32+ optional header up to its data directories.
struct OptionalHeader64 {
    le16 magic;
    std::uint8_t linkerVersion[2];
    le32 codeSize;
    le32 initializedDataSize;
    le32 uninitializedDataSize;
    le32 entryPoint;
    le32 codeBase;
    le64 imageBase;
    le32 sectionAlignment;
    le32 fileAlignment;
    le16 versions[6];  // system, image and subsystem, each major and minor
    le32 reserved;
    le32 sizeOfImage;
    le32 sizeOfHeaders;
    le32 checkSum;
    le16 subsystem;
    le16 dllCharacteristics;
    le64 stackReserve;
    le64 stackCommit;
    le64 heapReserve;
    le64 heapCommit;
    le32 loaderFlags;
    le32 directoryCount;
};
inline constexpr std::uint16_t kMagicPe32 = 0x10B;
inline constexpr std::uint16_t kMagicPe32Plus = 0x20B;

struct DataDirectory {
    le32 rva;
    le32 size;
};
enum DirectoryIndex : std::uint32_t {
    kExportDirectory = 0,
    kImportDirectory = 1,
    kResourceDirectory = 2,
    kExceptionDirectory = 3,
    kDebugDirectory = 6,
};

struct SectionHeader {
    std::uint8_t name[8];  // NUL-padded, or "/N": offset N of the COFF string table
    le32 virtualSize;
    le32 virtualAddress;
    le32 rawSize;
    le32 rawOffset;
    le32 relocationsOffset;
    le32 lineNumbersOffset;
    le16 relocationCount;
    le16 lineNumberCount;
    le32 characteristics;
};

struct ExportDirectory {
    le32 flags;
    le32 timeStamp;
    le16 version[2];
    le32 nameRva;
    le32 ordinalBase;
    le32 functionCount;
    le32 nameCount;
    le32 functionsRva;  // le32 RVAs, by ordinal less the base
    le32 namesRva;      // le32 RVAs of the names, in byte order
    le32 ordinalsRva;   // le16 indexes into the functions, one per name
};

struct ImportDescriptor {
    le32 lookupRva;  // the names' table, which the loader leaves as it is
    le32 timeStamp;
    le32 forwarderChain;
    le32 nameRva;
    le32 thunksRva;  // the address table the loader fills
};
// An import lookup entry: the ordinal flag, else the RVA of a hint and the name.
inline constexpr std::uint64_t kImportByOrdinal = std::uint64_t{1} << 63;
struct ImportHint {
    le16 hint;  // where the name table is tried first
};

struct DebugDirectoryEntry {
    le32 characteristics;
    le32 timeStamp;
    le16 version[2];
    le32 type;
    le32 dataSize;
    le32 dataRva;      // 0 when the data is not mapped
    le32 dataPointer;  // its offset in the file
};
inline constexpr std::uint32_t kDebugTypeCodeView = 2;

// The CodeView record the debug directory points at.
using format::CodeViewRsds;

struct ResourceDirectory {
    le32 characteristics;
    le32 timeStamp;
    le16 version[2];
    le16 namedEntryCount;  // entries with names come first, then those with ids
    le16 idEntryCount;
};
struct ResourceEntry {
    le32 id;      // or a name's offset
    le32 offset;  // a subdirectory's when kResourceSubdirectory is set, else a data entry's
};
inline constexpr std::uint32_t kResourceSubdirectory = 0x80000000u;
inline constexpr std::uint32_t kResourceTypeVersion = 16;
struct ResourceData {
    le32 rva;
    le32 size;
    le32 codePage;
    le32 reserved;
};

// A version resource's fixed part.
struct FixedFileInfo {
    le32 signature;
    le32 structVersion;
    le32 fileVersionHigh;
    le32 fileVersionLow;
    le32 productVersionHigh;
    le32 productVersionLow;
    le32 flagsMask;
    le32 flags;
    le32 os;
    le32 type;
    le32 subtype;
    le32 dateHigh;
    le32 dateLow;
};
inline constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BDu;
// The version resource's header before its fixed part: three words and "VS_VERSION_INFO" in
// UTF-16 with its NUL, padded to four bytes.
inline constexpr std::uint32_t kFixedFileInfoOffset = 40;

// An entry of the exception directory's unwind table.
struct RuntimeFunction {
    le32 begin;
    le32 end;
    le32 unwindInfo;
};

static_assert(sizeof(DosHeader) == 64);
static_assert(sizeof(FileHeader) == 20);
static_assert(sizeof(OptionalHeader64) == 112);
static_assert(sizeof(DataDirectory) == 8);
static_assert(sizeof(SectionHeader) == 40);
static_assert(sizeof(ExportDirectory) == 40);
static_assert(sizeof(ImportDescriptor) == 20);
static_assert(sizeof(ImportHint) == 2);
static_assert(sizeof(DebugDirectoryEntry) == 28);
static_assert(sizeof(ResourceDirectory) == 16);
static_assert(sizeof(ResourceEntry) == 8);
static_assert(sizeof(ResourceData) == 16);
static_assert(sizeof(FixedFileInfo) == 52);
static_assert(sizeof(RuntimeFunction) == 12);
static_assert(format::Record<DosHeader> && format::Record<OptionalHeader64> &&
              format::Record<SectionHeader> && format::Record<FixedFileInfo>);

}  // namespace mirrel::pe::records

// The reader's records against LLVM's own declarations of the same structures: every field
// the reader takes must lie where LLVM's reader finds it, at the same size, or the oracle
// does not build. The symbol records LLVM declares only as code that reads them; the
// oracle's comparison of what both readers find holds those.
#include <llvm/DebugInfo/CodeView/CodeView.h>
#include <llvm/DebugInfo/CodeView/RecordSerialization.h>
#include <llvm/DebugInfo/MSF/MSFCommon.h>
#include <llvm/DebugInfo/PDB/Native/GlobalsStream.h>
#include <llvm/DebugInfo/PDB/Native/RawConstants.h>
#include <llvm/DebugInfo/PDB/Native/RawTypes.h>
#include <llvm/Object/COFF.h>

#include <cstddef>

#include "pdb/msf_records.h"
#include "pdb/records.h"

namespace {

namespace ours = mirrel::pdb;
namespace theirs = llvm::pdb;

// Compares where a field starts and how many bytes it takes, at compile time. Type, sign and
// meaning are not compared. It is a macro because offsetof needs the member's name, which a
// template parameter cannot carry.
#define SAME_FIELD(Ours, ourField, Theirs, theirField)                        \
    static_assert(offsetof(Ours, ourField) == offsetof(Theirs, theirField) && \
                  sizeof(Ours::ourField) == sizeof(Theirs::theirField))
// Equal sizes catch a field missing after the last one compared by name. In an array of records
// the size is also the step from one to the next.
#define SAME_SIZE(Ours, Theirs) static_assert(sizeof(Ours) == sizeof(Theirs))

SAME_SIZE(mirrel::msf::SuperBlock, llvm::msf::SuperBlock);
SAME_FIELD(mirrel::msf::SuperBlock, magic, llvm::msf::SuperBlock, MagicBytes);
SAME_FIELD(mirrel::msf::SuperBlock, blockSize, llvm::msf::SuperBlock, BlockSize);
SAME_FIELD(mirrel::msf::SuperBlock, freeBlockMap, llvm::msf::SuperBlock, FreeBlockMapBlock);
SAME_FIELD(mirrel::msf::SuperBlock, blockCount, llvm::msf::SuperBlock, NumBlocks);
SAME_FIELD(mirrel::msf::SuperBlock, directoryBytes, llvm::msf::SuperBlock, NumDirectoryBytes);
SAME_FIELD(mirrel::msf::SuperBlock, directoryMapBlock, llvm::msf::SuperBlock, BlockMapAddr);
// Holds the length of the signature alone; its bytes are not compared here.
static_assert(sizeof(mirrel::msf::kMagic) == sizeof(llvm::msf::Magic));

SAME_SIZE(ours::InfoHeader, theirs::InfoStreamHeader);
SAME_FIELD(ours::InfoHeader, age, theirs::InfoStreamHeader, Age);
SAME_FIELD(ours::InfoHeader, guid, theirs::InfoStreamHeader, Guid);

SAME_SIZE(ours::DbiHeader, theirs::DbiStreamHeader);
SAME_FIELD(ours::DbiHeader, signature, theirs::DbiStreamHeader, VersionSignature);
SAME_FIELD(ours::DbiHeader, age, theirs::DbiStreamHeader, Age);
SAME_FIELD(ours::DbiHeader, globalsStream, theirs::DbiStreamHeader, GlobalSymbolStreamIndex);
SAME_FIELD(ours::DbiHeader, publicsStream, theirs::DbiStreamHeader, PublicSymbolStreamIndex);
SAME_FIELD(ours::DbiHeader, symbolRecordStream, theirs::DbiStreamHeader, SymRecordStreamIndex);
// The substreams lie one after another behind the header, so the start of a later one is the sum
// of the sizes before it. LLVM declares these sizes signed, which this check does not carry over
// to ours.
SAME_FIELD(ours::DbiHeader, moduleInfoBytes, theirs::DbiStreamHeader, ModiSubstreamSize);
SAME_FIELD(ours::DbiHeader, sectionContributionBytes, theirs::DbiStreamHeader,
           SecContrSubstreamSize);
SAME_FIELD(ours::DbiHeader, sectionMapBytes, theirs::DbiStreamHeader, SectionMapSize);
SAME_FIELD(ours::DbiHeader, fileInfoBytes, theirs::DbiStreamHeader, FileInfoSize);
SAME_FIELD(ours::DbiHeader, typeServerMapBytes, theirs::DbiStreamHeader, TypeServerSize);
SAME_FIELD(ours::DbiHeader, optionalDebugHeaderBytes, theirs::DbiStreamHeader, OptionalDbgHdrSize);
SAME_FIELD(ours::DbiHeader, ecNamesBytes, theirs::DbiStreamHeader, ECSubstreamSize);
// LLVM has an index for this entry rather than a struct field. The optional header is an array of
// 16-bit stream numbers, so index 5 lies at byte 2 * 5 = 10.
static_assert(offsetof(ours::DebugStreamsToSections, sectionHeaders) ==
              2 * static_cast<std::size_t>(theirs::DbgHeaderType::SectionHdr));

SAME_SIZE(ours::ModuleInfo, theirs::ModuleInfoHeader);
SAME_FIELD(ours::ModuleInfo, symbolStream, theirs::ModuleInfoHeader, ModDiStream);
SAME_FIELD(ours::ModuleInfo, symbolBytes, theirs::ModuleInfoHeader, SymBytes);
// Size alone: fields that traded places inside the record would still pass.
SAME_SIZE(ours::SectionContribution, theirs::SectionContrib);

SAME_SIZE(ours::SectionHeader, llvm::object::coff_section);
SAME_FIELD(ours::SectionHeader, virtualAddress, llvm::object::coff_section, VirtualAddress);

SAME_SIZE(ours::PublicsHeader, theirs::PublicsStreamHeader);
SAME_FIELD(ours::PublicsHeader, hashBytes, theirs::PublicsStreamHeader, SymHash);

SAME_SIZE(ours::HashHeader, theirs::GSIHashHeader);
SAME_FIELD(ours::HashHeader, signature, theirs::GSIHashHeader, VerSignature);
SAME_FIELD(ours::HashHeader, version, theirs::GSIHashHeader, VerHdr);
SAME_FIELD(ours::HashHeader, recordBytes, theirs::GSIHashHeader, HrSize);
// LLVM's name suggests a count, but the field holds the bytes of the bucket bitmap and bucket
// offsets together.
SAME_FIELD(ours::HashHeader, bucketBytes, theirs::GSIHashHeader, NumBuckets);
static_assert(ours::kHashSignature == theirs::GSIHashHeader::HdrSignature);
static_assert(ours::kHashVersion == theirs::GSIHashHeader::HdrVersion);
// A name's hash is taken modulo this number, so another value would search the wrong bucket. With
// 4096, hash 5000 gives bucket 904: word 28 of the bitmap, bit 8.
static_assert(ours::kHashBuckets == theirs::IPHR_HASH);
SAME_SIZE(ours::HashRecord, theirs::PSHashRecord);
// The stored offset is one more than the symbol record's position: 1 means byte 0, and the oracle
// skips 0 as no record.
SAME_FIELD(ours::HashRecord, offset, theirs::PSHashRecord, Off);

SAME_SIZE(ours::SymbolHeader, llvm::codeview::RecordPrefix);
// The length leaves out its own two bytes but counts the kind: a record of length 14 takes 16
// bytes.
SAME_FIELD(ours::SymbolHeader, length, llvm::codeview::RecordPrefix, RecordLen);
SAME_FIELD(ours::SymbolHeader, kind, llvm::codeview::RecordPrefix, RecordKind);
// These values choose how a record's body is decoded. A PROCREF kind in the globals leads to a
// PROC32 kind in a module's symbols.
static_assert(ours::S_PUB32 == llvm::codeview::S_PUB32);
static_assert(ours::S_PROCREF == llvm::codeview::S_PROCREF);
static_assert(ours::S_LPROCREF == llvm::codeview::S_LPROCREF);
static_assert(ours::S_GPROC32 == llvm::codeview::S_GPROC32);
static_assert(ours::S_LPROC32 == llvm::codeview::S_LPROC32);
static_assert(ours::S_GPROC32_ID == llvm::codeview::S_GPROC32_ID);
static_assert(ours::S_LPROC32_ID == llvm::codeview::S_LPROC32_ID);

}  // namespace

// The on-disk FILE record and attribute headers: field access, the checks
// every record passes before any other code looks at it, and formatting of
// fresh records.
//
// A record is used only after CheckRecord: signature "FILE", bytes in use
// <= bytes allocated = the record size, the first attribute inside the used
// bytes, and every header up to the end marker sound (length >= 16, a
// multiple of 8 and inside the used bytes; name, value and mapping pairs
// inside the header; for non-resident ones initialized <= data <= allocated
// size and highest VCN >= lowest VCN - 1). Anything else is 0x4000d, so no
// later walk can loop or read past the record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "processor/byte_order.h"
#include "processor/string.h"

namespace ntfs {

constexpr uint32_t kTypeStandardInformation = 0x10;
constexpr uint32_t kTypeAttributeList = 0x20;
constexpr uint32_t kTypeFileName = 0x30;
constexpr uint32_t kTypeObjectId = 0x40;
constexpr uint32_t kTypeSecurityDescriptor = 0x50;
constexpr uint32_t kTypeVolumeInformation = 0x70;
constexpr uint32_t kTypeData = 0x80;
constexpr uint32_t kTypeIndexRoot = 0x90;
constexpr uint32_t kTypeIndexAllocation = 0xa0;
constexpr uint32_t kTypeBitmap = 0xb0;
constexpr uint32_t kTypeLoggedUtilityStream = 0x100;  // "$EFS" of an encrypted file
constexpr uint32_t kTypeEnd = 0xffffffffu;

constexpr uint16_t kRecordInUse = 0x0001;
constexpr uint16_t kRecordDirectory = 0x0002;
constexpr uint16_t kRecordOtherIndex = 0x0008;

constexpr uint16_t kFlagCompressionMask = 0x00ff;
constexpr uint16_t kFlagEncrypted = 0x4000;
constexpr uint16_t kFlagSparse = 0x8000;

// Written after the end marker of records formatted here.
constexpr uint32_t kFormatStamp = 0x11477982;

// Well-known records.
constexpr uint64_t kRecordMft = 0;
constexpr uint64_t kRecordMftMirr = 1;
constexpr uint64_t kRecordVolume = 3;
constexpr uint64_t kRecordAttrDef = 4;
constexpr uint64_t kRecordRoot = 5;
constexpr uint64_t kRecordBitmap = 6;
constexpr uint64_t kRecordUpcase = 10;

// File references: record number in the low 48 bits, sequence number in the
// top 16.
inline uint64_t RefNumber(uint64_t ref) {
    return ref & 0xffffffffffffull;
}
inline uint16_t RefSequence(uint64_t ref) {
    return uint16_t(ref >> 48);
}
inline uint64_t MakeReference(uint64_t number, uint16_t sequence) {
    return (number & 0xffffffffffffull) | (uint64_t(sequence) << 48);
}
// Equal when record number (both parts) and sequence number are equal.
inline bool SameFileReference(uint64_t a, uint64_t b) {
    return a == b;
}
// The record number of a reference read from disk; one with upper bits set
// would name another record where 32 bits are kept, so it is 0x4000d.
uint32_t CheckedRecordNumber(uint64_t ref);

namespace rec {
using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;
using Processor::Bytes::GetLe64;
inline uint16_t SequenceNumber(const uint8_t* r) {
    return GetLe16(r + 0x10);
}
inline uint16_t LinkCount(const uint8_t* r) {
    return GetLe16(r + 0x12);
}
inline uint16_t FirstAttribute(const uint8_t* r) {
    return GetLe16(r + 0x14);
}
inline uint16_t Flags(const uint8_t* r) {
    return GetLe16(r + 0x16);
}
inline uint32_t BytesInUse(const uint8_t* r) {
    return GetLe32(r + 0x18);
}
inline uint32_t BytesAllocated(const uint8_t* r) {
    return GetLe32(r + 0x1c);
}
inline uint64_t BaseReference(const uint8_t* r) {
    return GetLe64(r + 0x20);
}
inline uint16_t NextAttributeId(const uint8_t* r) {
    return GetLe16(r + 0x28);
}
}  // namespace rec

namespace hdr {
using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;
using Processor::Bytes::GetLe64;
inline uint32_t Type(const uint8_t* h) {
    return GetLe32(h);
}
inline uint32_t Length(const uint8_t* h) {
    return GetLe32(h + 4);
}
inline bool NonResident(const uint8_t* h) {
    return h[8] != 0;
}
inline uint8_t NameLength(const uint8_t* h) {
    return h[9];
}
inline uint16_t NameOffset(const uint8_t* h) {
    return GetLe16(h + 10);
}
inline uint16_t Flags(const uint8_t* h) {
    return GetLe16(h + 12);
}
inline uint16_t Id(const uint8_t* h) {
    return GetLe16(h + 14);
}
// Resident.
inline uint32_t ValueLength(const uint8_t* h) {
    return GetLe32(h + 0x10);
}
inline uint16_t ValueOffset(const uint8_t* h) {
    return GetLe16(h + 0x14);
}
// Non-resident.
inline uint64_t LowestVcn(const uint8_t* h) {
    return GetLe64(h + 0x10);
}
inline uint64_t HighestVcn(const uint8_t* h) {
    return GetLe64(h + 0x18);
}
inline uint16_t PairsOffset(const uint8_t* h) {
    return GetLe16(h + 0x20);
}
inline uint8_t CompressionUnit(const uint8_t* h) {
    return h[0x22];
}
inline uint64_t AllocatedSize(const uint8_t* h) {
    return GetLe64(h + 0x28);
}
inline uint64_t DataSize(const uint8_t* h) {
    return GetLe64(h + 0x30);
}
inline uint64_t InitializedSize(const uint8_t* h) {
    return GetLe64(h + 0x38);
}
inline const char16_t* NameUnits(const uint8_t* h, char16_t* out) {
    for (unsigned i = 0; i < NameLength(h); ++i)
        out[i] = char16_t(GetLe16(h + NameOffset(h) + 2 * i));
    return out;
}
}  // namespace hdr

// The name of a (checked) header; empty for an unnamed attribute.
Processor::String AttributeName(const uint8_t* header);
// Exactly the given name (UTF-16 units, no case folding).
bool HeaderNameIs(const uint8_t* header, const Processor::String& name);

// The checks above over an unprotected record of `size` bytes.
void CheckRecord(const uint8_t* record, uint32_t size);
// One header at `offset`, against the record's bytes in use.
void CheckHeader(const uint8_t* record, uint32_t offset, uint32_t in_use);

// A new empty record of `size` bytes; keeps the log sequence number and a
// non-zero sequence number.
void FormatRecord(uint8_t* record, uint32_t size);
// Attribute space of a record: allocated - 8 * ceil(2 * sectors / 8) - 56.
uint32_t MaxAttributeSpace(uint32_t allocated, uint32_t bytes_per_sector);

// Whether the (checked) record carries an $ATTRIBUTE_LIST.
bool HasAttributeListHeader(uint8_t* record);

// Header walk over a checked record: the first header, the one after h, or
// null at the end marker.
uint8_t* FirstHeader(uint8_t* record);
uint8_t* NextHeader(uint8_t* record, uint8_t* h);

}  // namespace ntfs

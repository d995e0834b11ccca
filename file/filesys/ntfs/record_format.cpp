/*
 * Validates raw FILE records, formats empty ones in place and walks their attribute headers.
 * CheckRecord runs CheckHeader on one header after another up to the end marker; FirstHeader,
 * NextHeader and the name helpers then follow the stored offsets and lengths with little or no
 * checking of their own, so they need a record that has passed. FormatRecord lays out a record
 * that holds nothing but the end marker. No state is kept between calls: the record lives in the
 * caller's buffer, and bad data ends in Corrupt.
 */
#include "file/filesys/ntfs/record_format.h"

#include <cstring>

#include "file/filesys/ntfs/errors.h"
#include "file/filesys/ntfs/update_sequence.h"

namespace ntfs {

using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;
using Processor::Bytes::PutLe16;
using Processor::Bytes::PutLe32;

uint32_t CheckedRecordNumber(uint64_t ref) {
    if (RefNumber(ref) > UINT32_MAX)
        Corrupt(COMMON_HERE, "file reference beyond 32-bit record numbers");
    // The cast also drops the sequence number in the top 16 bits; the test above has made sure
    // that bits 32 to 47 are zero.
    return uint32_t(ref);
}

Processor::String AttributeName(const uint8_t* header) {
    Processor::String s;
    for (unsigned i = 0; i < hdr::NameLength(header); ++i)
        s.append(char16_t(GetLe16(header + hdr::NameOffset(header) + 2 * i)));
    return s;
}

// Compares in place without building a string. Lengths go first, so charAt is not asked for a unit
// past the end of name.
bool HeaderNameIs(const uint8_t* header, const Processor::String& name) {
    const unsigned n = hdr::NameLength(header);
    if (int32_t(n) != name.length()) return false;
    const uint8_t* p = header + hdr::NameOffset(header);
    for (unsigned i = 0; i < n; ++i)
        if (GetLe16(p + 2 * i) != uint16_t(name.charAt(int32_t(i)))) return false;
    return true;
}

void CheckHeader(const uint8_t* record, uint32_t offset, uint32_t in_use) {
    // Type and length must be readable, and room for an end marker after.
    if (offset % 8 != 0 || offset > in_use || in_use - offset < 16)
        Corrupt(COMMON_HERE, "attribute header outside the record");
    const uint8_t* h = record + offset;
    const uint32_t length = hdr::Length(h);
    // A multiple of 8 keeps the next header's offset aligned, and the bound against in_use -
    // offset keeps the subtraction in_use - at in CheckRecord from wrapping.
    if (length < 16 || length % 8 != 0 || length > in_use - offset)
        Corrupt(COMMON_HERE, "attribute length");
    // The fixed part depends on the form, and must be known to fit before the form's own fields
    // are read below.
    const uint32_t fixed = hdr::NonResident(h) ? 0x40 : 0x18;
    if (length < fixed) Corrupt(COMMON_HERE, "attribute header too short");
    if (hdr::NameLength(h) && (hdr::NameOffset(h) < 0x10 ||
                               uint64_t(hdr::NameOffset(h)) + 2u * hdr::NameLength(h) > length))
        Corrupt(COMMON_HERE, "attribute name outside the header");
    if (!hdr::NonResident(h)) {
        // Added in 64 bits: offset 0x18 plus length 0xfffffff0 would wrap to 8 in 32 bits and
        // pass.
        if (uint64_t(hdr::ValueOffset(h)) + hdr::ValueLength(h) > length ||
            hdr::ValueOffset(h) < 0x18)
            Corrupt(COMMON_HERE, "resident value outside the header");
        return;
    }
    if (hdr::PairsOffset(h) < 0x40 || hdr::PairsOffset(h) >= length)
        Corrupt(COMMON_HERE, "mapping pairs outside the header");
    if (hdr::InitializedSize(h) > hdr::DataSize(h) || hdr::DataSize(h) > hdr::AllocatedSize(h))
        Corrupt(COMMON_HERE, "attribute sizes disagree");
    // Highest VCN lowest - 1 is an empty piece (all bits set at VCN 0).
    const uint64_t end = hdr::HighestVcn(h) + 1;
    // With lowest VCN 16, a highest of 15 gives end 16 and passes as empty; a highest of 14 gives
    // end 15 and is refused.
    if (end < hdr::LowestVcn(h) || hdr::LowestVcn(h) > uint64_t(INT64_MAX) ||
        end > uint64_t(INT64_MAX))
        Corrupt(COMMON_HERE, "attribute VCN range");
}

void CheckRecord(const uint8_t* record, uint32_t size) {
    if (size < 0x30 || std::memcmp(record, "FILE", 4) != 0)
        Corrupt(COMMON_HERE, "not a FILE record");
    const uint32_t in_use = rec::BytesInUse(record);
    if (rec::BytesAllocated(record) != size || in_use > size) Corrupt(COMMON_HERE, "record sizes");
    // End of the update sequence array, from its offset at 4 and its count of 2-byte entries at 6;
    // attributes may not overlap it.
    const uint32_t usa_end = GetLe16(record + 4) + 2u * GetLe16(record + 6);
    uint32_t at = rec::FirstAttribute(record);
    if (at < usa_end || at % 8 != 0 || at > in_use) Corrupt(COMMON_HERE, "first attribute offset");
    // Each step moves forward by at least 16 bytes, so the walk ends.
    for (;;) {
        // The marker alone needs just 4 bytes; the 16 bytes of a real header are CheckHeader's
        // test.
        if (in_use - at < 4) Corrupt(COMMON_HERE, "no end marker");
        if (GetLe32(record + at) == kTypeEnd) return;
        CheckHeader(record, at, in_use);
        at += hdr::Length(record + at);
    }
}

void FormatRecord(uint8_t* record, uint32_t size) {
    // The sequence number and the 8 bytes at offset 8 must be saved before the memset wipes them.
    const uint16_t sequence = rec::SequenceNumber(record);
    uint8_t lsn[8];
    std::memcpy(lsn, record + 8, 8);
    std::memset(record, 0, size);
    std::memcpy(record, "FILE", 4);
    const uint16_t count = uint16_t(size / kUsaStride + 1);
    PutLe16(record + 4, 42);
    PutLe16(record + 6, count);
    std::memcpy(record + 8, lsn, 8);
    PutLe16(record + 0x10, sequence ? sequence : 1);
    // 49 is the array's offset 42 plus 7, to round up to a multiple of 8: 3 entries give 55 and so
    // 48, 9 entries give 67 and so 64.
    const uint32_t first = (2u * count + 49) & ~7u;
    PutLe16(record + 0x14, uint16_t(first));
    PutLe16(record + 0x16, kRecordInUse);
    // The used bytes end after the marker and the stamp, 4 bytes each.
    PutLe32(record + 0x18, first + 8);
    PutLe32(record + 0x1c, size);
    // 0x2a is 42, the first entry of the update sequence array, so the record starts with update
    // sequence number 1.
    PutLe16(record + 0x2a, 1);
    PutLe32(record + first, kTypeEnd);
    PutLe32(record + first + 4, kFormatStamp);
}

uint32_t MaxAttributeSpace(uint32_t allocated, uint32_t bytes_per_sector) {
    // A sector size of 0 counts as no sectors instead of dividing by zero. For 1024 bytes and
    // 512-byte sectors the array part is 4 bytes, rounded up to 8, which leaves 1024 - 8 - 56 =
    // 960.
    const uint32_t sectors = bytes_per_sector ? allocated / bytes_per_sector : 0;
    return allocated - 8 * ((2 * sectors + 7) / 8) - 56;
}

bool HasAttributeListHeader(uint8_t* record) {
    for (uint8_t* h = FirstHeader(record); h; h = NextHeader(record, h)) {
        if (hdr::Type(h) == kTypeAttributeList) return true;
        // Stopping early relies on the headers standing in ascending type order.
        if (hdr::Type(h) > kTypeAttributeList) break;
    }
    return false;
}

uint8_t* FirstHeader(uint8_t* record) {
    uint8_t* h = record + rec::FirstAttribute(record);
    return GetLe32(h) == kTypeEnd ? nullptr : h;
}

uint8_t* NextHeader(uint8_t* record, uint8_t* h) {
    const uint32_t at = uint32_t(h - record) + hdr::Length(h);
    // Our own changes keep the record checked; a fault of ours still must
    // not read past it.
    if (at + 4 > rec::BytesInUse(record)) Corrupt(COMMON_HERE, "attribute walk past the record");
    uint8_t* next = record + at;
    return GetLe32(next) == kTypeEnd ? nullptr : next;
}

}  // namespace ntfs

/*
 * Stores security descriptors once each and finds them again by id or by content. AddDescriptor
 * checks and hashes the bytes, looks for an equal record through the hash index, and otherwise
 * appends a new record to the stream and enters it in both indexes. GetDescriptor goes from the id
 * index to the stream. Both read through ReadRecord, which relies on the 20-byte header being
 * identical in the record and in its index entries. The constructor must find the highest id in
 * use before new ones are given out.
 */
#include "file/filesys/ntfs/security.h"

#include <cstring>

#include "file/filesys/ntfs/driver.h"
#include "file/filesys/ntfs/errors.h"
#include "file/filesys/ntfs/record_format.h"
#include "processor/byte_order.h"

namespace ntfs {

using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;
using Processor::Bytes::GetLe64;
using Processor::Bytes::PutLe16;
using Processor::Bytes::PutLe32;
using Processor::Bytes::PutLe64;

namespace {

const Processor::String kSds(u"$SDS");

// The 20-byte header of a record, and the data of both index entries.
void PutHeader(uint8_t* to, uint32_t hash, uint32_t id, uint64_t offset, uint32_t length) {
    // ReadRecord and AddDescriptor read these fields back at the same offsets, so the layout must
    // change in all three places.
    PutLe32(to, hash);
    PutLe32(to + 4, id);
    PutLe64(to + 8, offset);
    PutLe32(to + 16, length);
}

// A SID or ACL at `offset` (0: absent) of a descriptor of `length` bytes.
void CheckPart(const uint8_t* d, uint32_t length, uint32_t offset, bool acl) {
    if (offset == 0) return;
    // At least 8 bytes must remain, which keeps the revision and size fields read below inside the
    // descriptor.
    if (offset < 20 || offset > length || length - offset < 8)
        Corrupt(COMMON_HERE, "security descriptor part outside the descriptor");
    const uint8_t* p = d + offset;
    // An ACL carries its size, while a SID's follows from its count byte: a count of 2 gives 8 + 4
    // * 2 = 16 bytes.
    const uint32_t size = acl ? GetLe16(p + 2) : 8u + 4u * p[1];
    if (acl && (p[0] < 2 || p[0] > 4)) Corrupt(COMMON_HERE, "ACL revision");
    if (!acl && p[0] != 1) Corrupt(COMMON_HERE, "SID revision");
    if (size < 8 || size > length - offset)
        Corrupt(COMMON_HERE, "security descriptor part longer than the descriptor");
}

}  // namespace

uint32_t DescriptorHash(const uint8_t* bytes, uint32_t length) {
    // The words 1 and 2 give 1, then 8 + 2 = 10. Up to three bytes after the last whole word do
    // not count, so different descriptors can share a hash and callers must compare the bytes.
    uint32_t h = 0;
    for (uint32_t i = 0; i + 4 <= length; i += 4) h = ((h << 3) | (h >> 29)) + GetLe32(bytes + i);
    return h;
}

void CheckSelfRelativeDescriptor(const uint8_t* d, uint32_t length) {
    // Comes first because the checks below read fixed offsets up to byte 19.
    if (length < 20) Corrupt(COMMON_HERE, "security descriptor shorter than its header");
    if (d[0] != 1) Corrupt(COMMON_HERE, "security descriptor revision");
    const uint16_t control = GetLe16(d + 2);
    if (!(control & 0x8000)) Corrupt(COMMON_HERE, "security descriptor not self-relative");
    CheckPart(d, length, GetLe32(d + 4), false);
    CheckPart(d, length, GetLe32(d + 8), false);
    CheckPart(d, length, GetLe32(d + 12), true);
    CheckPart(d, length, GetLe32(d + 16), true);
}

SecurityStore::SecurityStore(NTFSDriver& driver)
    : driver_(driver), record_(OpenRecord(driver, kRecordSecure)) {
    data_ = AttributeHandle(record_.Get(), record_->FindAttribute(kTypeData, 0, kSds));
    if (!data_) Corrupt(COMMON_HERE, "$Secure without its $SDS stream");
    ids_ = std::make_unique<Index>(driver, *record_.Get(), Processor::String(u"$SII"),
                                   KeyKind::SecurityId);
    hashes_ = std::make_unique<Index>(driver, *record_.Get(), Processor::String(u"$SDH"),
                                      KeyKind::SecurityHash);
    uint8_t key[4];
    PutLe32(key, 0xffffffffu);
    // The new ids start one above the id found here, but not below kFirstSecurityId: after 0x105
    // comes 0x106, while after 0x50 comes 0x100. The all-ones id is refused because adding 1 would
    // wrap to 0.
    if (auto last = ids_->FindLast(key)) {
        const uint32_t id = GetLe32(ie::Key(last->Entry()));
        if (id == 0xffffffffu) Corrupt(COMMON_HERE, "security id space used up");
        next_id_ = std::max(kFirstSecurityId, id + 1);
    }
}

SecurityStore::~SecurityStore() {
    // The indexes and the stream were opened on record_, so they are let go while it is still
    // held.
    hashes_.reset();
    ids_.reset();
    data_.Reset();
}

std::vector<uint8_t> SecurityStore::ReadRecord(const uint8_t* header) {
    const uint64_t offset = GetLe64(header + 8);
    const uint32_t length = GetLe32(header + 16);
    // Bounds the allocation below, and leaves room for the 20 header bytes that are compared and
    // then cut off by the callers.
    if (length < 20 || length > kSdsBlock) Corrupt(COMMON_HERE, "$SDS record length");
    const uint64_t size = data_->GetSize();
    // Written as a subtraction because offset + length could wrap for a damaged offset.
    if (offset > size || size - offset < length) Corrupt(COMMON_HERE, "$SDS record past its end");
    std::vector<uint8_t> record(length);
    if (data_->Read(offset, length, record.data()) != length)
        Corrupt(COMMON_HERE, "$SDS record short read");
    if (std::memcmp(record.data(), header, 20) != 0)
        Corrupt(COMMON_HERE, "$SDS record differs from its index entry");
    return record;
}

std::vector<uint8_t> SecurityStore::GetDescriptor(uint32_t id) {
    uint8_t key[4];
    PutLe32(key, id);
    auto c = ids_->Find(key);
    if (!c) Raise(COMMON_HERE, Err::NotFound, "security id not stored");
    const uint8_t* e = c->Entry();
    // ReadRecord reads 20 bytes from the entry's data without knowing its length, so the length is
    // checked here.
    if (ie::DataLength(e) < 20) Corrupt(COMMON_HERE, "$SII entry without its header");
    std::vector<uint8_t> record = ReadRecord(e + ie::DataOffset(e));
    return std::vector<uint8_t>(record.begin() + 20, record.end());
}

uint32_t SecurityStore::AddDescriptor(const uint8_t* bytes, uint32_t length) {
    if (length == 0 || !bytes) return 0;
    // The sum is taken in 64 bits so that a length near 2^32 cannot wrap past the check.
    if (uint64_t(length) + 40 > kSdsBlock)
        Raise(COMMON_HERE, Err::NotSupported, "security descriptor larger than an $SDS block");
    CheckSelfRelativeDescriptor(bytes, length);
    const uint32_t hash = DescriptorHash(bytes, length);
    const uint32_t record_length = length + 20;
    {
        uint8_t key[8];
        PutLe32(key, hash);
        // Id 0 is the lowest second half of the key, so the search starts ahead of the real ids
        // stored under this hash. The walk ends at the first other hash.
        PutLe32(key + 4, 0);
        for (auto c = hashes_->FindAtLeast(key); c && c->Entry();) {
            const uint8_t* e = c->Entry();
            if (GetLe32(ie::Key(e)) != hash) break;
            if (ie::DataLength(e) < 20) Corrupt(COMMON_HERE, "$SDH entry without its header");
            const uint8_t* header = e + ie::DataOffset(e);
            // Comparing lengths first saves reading records that cannot be equal.
            if (GetLe32(header + 16) == record_length) {
                std::vector<uint8_t> record = ReadRecord(header);
                if (std::memcmp(record.data() + 20, bytes, length) == 0) return GetLe32(header + 4);
            }
            if (!hashes_->Advance(*c)) break;
        }
    }
    if (next_id_ == 0xffffffffu) Raise(COMMON_HERE, Err::DiskFull, "no security id left");
    // The id is used up even if a later step raises; this store does not hand it out again.
    const uint32_t id = next_id_++;
    const uint64_t size = data_->GetSize();
    // Primary and mirror blocks of 0x40000 bytes alternate, and the stream ends with a mirror
    // copy. Clearing that one bit gives the end of the primary data: a size of 0x40100 gives
    // 0x100.
    const uint64_t end = size & ~uint64_t(kSdsBlock);
    uint64_t offset = (end + 15) & ~uint64_t(15);
    uint64_t fill_end = offset;
    // The record and 20 free bytes must fit the rest of the primary block;
    // rounding up must not carry it into the mirror.
    const uint64_t block = end & ~uint64_t(kSdsBlock - 1);
    // With size 0x7FF00 and a record of 0x100, end and offset are 0x3FF00, and 0x3FF00 + 0x100 +
    // 20 exceeds the block. The record goes to 0x80000, past the mirror, and the gap up to 0x40000
    // is filled.
    if (offset - block + record_length + 20 > kSdsBlock) {
        offset = block + 2 * uint64_t(kSdsBlock);
        fill_end = block + kSdsBlock;
    }
    // Ends with the mirror copy of the new record, which is what the computation of end expects on
    // the next call.
    const uint64_t new_size = offset + record_length + kSdsBlock;
    if (data_->SetSize(new_size, true) != new_size)
        Raise(COMMON_HERE, Err::DiskFull, "$SDS cannot grow");
    if (fill_end > end) {
        const uint32_t gap = uint32_t(fill_end - end);
        for (uint64_t at : {end, end + kSdsBlock})
            if (data_->Write(at, gap, nullptr) != gap)
                Raise(COMMON_HERE, Err::WriteError, "$SDS fill short write");
    }
    std::vector<uint8_t> record(record_length);
    PutHeader(record.data(), hash, id, offset, record_length);
    std::memcpy(record.data() + 20, bytes, length);
    // Both copies hold the same bytes, so the mirror's header also names the primary offset.
    for (uint64_t at : {offset, offset + kSdsBlock})
        if (data_->Write(at, record_length, record.data()) != record_length)
            Raise(COMMON_HERE, Err::WriteError, "$SDS record short write");
    // The 4-byte id is the key at 16 and the record's header is the data at 20, 40 bytes in all.
    // The entries go in after the stream is written, so they do not name a record that is still to
    // come.
    uint8_t sii[40] = {};
    PutLe16(sii, 20);
    PutLe16(sii + 2, 20);
    PutLe16(sii + 8, 40);
    PutLe16(sii + 10, 4);
    PutLe32(sii + 16, id);
    std::memcpy(sii + 20, record.data(), 20);
    ids_->Insert(sii);
    // Here the key is 8 bytes, hash before id, as in the search above; the data therefore starts
    // at 24 and ends at 44.
    uint8_t sdh[48] = {};
    PutLe16(sdh, 24);
    PutLe16(sdh + 2, 20);
    PutLe16(sdh + 8, 48);
    PutLe16(sdh + 10, 8);
    PutLe32(sdh + 16, hash);
    PutLe32(sdh + 20, id);
    std::memcpy(sdh + 24, record.data(), 20);
    PutLe16(sdh + 44, 0x49);
    PutLe16(sdh + 46, 0x49);
    hashes_->Insert(sdh);
    return id;
}

}  // namespace ntfs

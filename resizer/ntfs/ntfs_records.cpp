#include "resizer/ntfs/ntfs_records.h"

#include <algorithm>
#include <cstring>

#include "file/bitmap.h"
#include "processor/byte_order.h"
#include "resizer/ntfs/ntfs_processor.h"

namespace resizer {

using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;
using Processor::Bytes::GetLe64;
using Processor::Bytes::PutLe16;
using Processor::Bytes::PutLe32;
using Processor::Bytes::PutLe64;

namespace Ntfs {

uint32_t AttrTypeOf(const uint8_t* a) {
    return GetLe32(a);
}
uint32_t AttrLength(const uint8_t* a) {
    return GetLe32(a + 4);
}
bool NonResident(const uint8_t* a) {
    return a[8] != 0;
}
uint8_t NameLength(const uint8_t* a) {
    return a[9];
}
const uint8_t* NameOf(const uint8_t* a) {
    return a + GetLe16(a + 0xa);
}
uint16_t AttrFlags(const uint8_t* a) {
    return GetLe16(a + 0xc);
}
uint32_t ValueLength(const uint8_t* a) {
    return GetLe32(a + 0x10);
}
const uint8_t* ValueOf(const uint8_t* a) {
    return a + GetLe16(a + 0x14);
}
uint64_t LowestVcn(const uint8_t* a) {
    return GetLe64(a + 0x10);
}
uint64_t HighestVcn(const uint8_t* a) {
    return GetLe64(a + 0x18);
}
uint64_t AllocatedSize(const uint8_t* a) {
    return GetLe64(a + 0x28);
}
uint64_t DataSize(const uint8_t* a) {
    return GetLe64(a + 0x30);
}
uint64_t InitializedSize(const uint8_t* a) {
    return GetLe64(a + 0x38);
}

bool SameName(const uint8_t* disk_name, uint32_t disk_length, const char16_t* name,
              uint32_t length) {
    if (disk_length != length) return false;
    for (uint32_t i = 0; i < length; ++i) {
        uint16_t a = GetLe16(disk_name + 2 * i);
        uint16_t b = uint16_t(name[i]);
        if (a == b) continue;
        auto upper = [](uint16_t c) -> uint16_t {
            return c >= 'a' && c <= 'z' ? uint16_t(c - 0x20) : c;
        };
        auto letter = [](uint16_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
        if (!letter(a) || !letter(b) || upper(a) != upper(b)) return false;
    }
    return true;
}

bool ApplyFixups(uint8_t* block, uint32_t sectors, uint32_t minimum_offset) {
    const uint32_t offset = GetLe16(block + 4);
    const uint32_t count = GetLe16(block + 6);
    if (count != sectors + 1 || offset < minimum_offset) return false;
    if (0x1fc < 2 * sectors || offset > 0x1fc - 2 * sectors) return false;
    const uint16_t usn = GetLe16(block + offset);
    if (usn == 0) return false;
    for (uint32_t i = 0; i < sectors; ++i)
        if (GetLe16(block + 512 * i + 510) != usn) return false;
    for (uint32_t i = 0; i < sectors; ++i)
        std::memcpy(block + 512 * i + 510, block + offset + 2 + 2 * i, 2);
    return true;
}

void PrepareFixups(uint8_t* block, uint32_t sectors) {
    const uint32_t offset = GetLe16(block + 4);
    uint16_t usn = uint16_t(GetLe16(block + offset) + 1);
    if (usn == 0) usn = 1;
    PutLe16(block + offset, usn);
    for (uint32_t i = 0; i < sectors; ++i) {
        std::memcpy(block + offset + 2 + 2 * i, block + 512 * i + 510, 2);
        PutLe16(block + 512 * i + 510, usn);
    }
}

bool ValidAttributeHeader(const uint8_t* a, uint32_t length) {
    uint32_t end_of_header;
    uint32_t start_of_body;
    if (!NonResident(a)) {
        if (length < 0x18) return false;
        const uint32_t value_offset = GetLe16(a + 0x14);
        if (value_offset < 0x18 || value_offset > length) return false;
        if (ValueLength(a) > length - value_offset) return false;
        end_of_header = 0x18;
        start_of_body = value_offset;
    } else {
        if (length < 0x40) return false;
        if (LowestVcn(a) > HighestVcn(a)) return false;
        uint32_t header = 0x40;
        if (LowestVcn(a) == 0) {
            if (AllocatedSize(a) < InitializedSize(a)) return false;
            if (AttrFlags(a) & 0x80ff) {
                if (length < 0x48) return false;
                if (AllocatedSize(a) < GetLe64(a + 0x40)) return false;
                header = 0x48;
            }
        }
        const uint32_t pairs = GetLe16(a + 0x20);
        if (pairs < header || pairs >= length) return false;
        end_of_header = header;
        start_of_body = pairs;
    }
    if (NameLength(a) != 0) {
        const uint32_t name_offset = GetLe16(a + 0xa);
        const uint32_t name_end = name_offset + 2u * NameLength(a);
        if (name_offset < end_of_header || name_end > start_of_body) return false;
    }
    return true;
}

}  // namespace Ntfs

using namespace Ntfs;

// ---------------------------------------------------------------- FileRecord

FileRecord::FileRecord(NTFSProcessor& owner) : owner_(owner) {}

void FileRecord::RequireLoaded() const {
    if (!loaded_)
        RaiseInternal(COMMON_HERE, "Internal error: attempt to read non-initialized file record");
}

void FileRecord::Load(uint32_t number, const uint8_t* source) {
    if (loaded_ && number_ == number) return;
    loaded_ = false;
    const uint32_t bytes = owner_.RecordBytes();
    if (buffer_.Size() < bytes) buffer_.Allocate(bytes, 512);
    if (source)
        std::memcpy(buffer_.Data(), source, bytes);
    else
        owner_.ReadRecord(buffer_.Data(), number);
    number_ = number;
    Validate();
    loaded_ = true;
}

void FileRecord::Validate() {
    uint8_t* r = buffer_.Data();
    const uint32_t bytes = owner_.RecordBytes();
    if (std::memcmp(r, "FILE", 4) != 0) throw NTFSProcessor::NoFileRecordMagic();
    if (GetLe32(r + 0x1c) != bytes) Raise(COMMON_HERE, Err::FileRecordCorrupted);
    const bool in_use = GetLe16(r + 0x16) & 1;
    if (!ApplyFixups(r, owner_.RecordSectors(), 0x2a)) {
        if (!in_use) throw NTFSProcessor::NoFileRecordMagic();
        Raise(COMMON_HERE, Err::FileRecordCorrupted);
    }
    if (!in_use) return;
    const uint32_t in_use_bytes = GetLe32(r + 0x18);
    const uint32_t usa_offset = GetLe16(r + 4);
    const uint32_t usa_count = GetLe16(r + 6);
    const uint32_t first = GetLe16(r + 0x14);
    if (in_use_bytes > bytes || usa_offset + 2 * usa_count > first || first + 4 > in_use_bytes)
        Raise(COMMON_HERE, Err::FileRecordCorrupted);
    uint32_t at = first;
    uint32_t previous_type = 0;
    for (;;) {
        if (in_use_bytes - at < 4) Raise(COMMON_HERE, Err::FileRecordCorrupted);
        const uint32_t type = GetLe32(r + at);
        if (type == kEndType) break;
        // An attribute needs 0x18 bytes before the last four bytes in use.
        const uint32_t room = in_use_bytes - 4 - at;
        if (room < 0x18) Raise(COMMON_HERE, Err::FileRecordCorrupted);
        const uint32_t length = GetLe32(r + at + 4);
        if (length > room || length < 0x18 || type < previous_type ||
            !ValidAttributeHeader(r + at, length))
            Raise(COMMON_HERE, Err::FileRecordCorrupted);
        previous_type = type;
        at += length;
    }
    if (in_use_bytes - at > 8) Raise(COMMON_HERE, Err::FileRecordCorrupted);
}

uint8_t* FileRecord::Header() {
    RequireLoaded();
    return buffer_.Data();
}
const uint8_t* FileRecord::Header() const {
    RequireLoaded();
    return buffer_.Data();
}
uint32_t FileRecord::Number() const {
    RequireLoaded();
    return number_;
}
bool FileRecord::InUse() const {
    return GetLe16(Header() + 0x16) & 1;
}
bool FileRecord::IsDirectory() const {
    return GetLe16(Header() + 0x16) & 2;
}
uint64_t FileRecord::BaseReference() const {
    return GetLe64(Header() + 0x20);
}
bool FileRecord::IsBase() const {
    return BaseReference() == 0;
}
uint16_t FileRecord::Sequence() const {
    return GetLe16(Header() + 0x10);
}
uint32_t FileRecord::BytesInUse() const {
    return GetLe32(Header() + 0x18);
}

uint32_t FileRecord::BaseRecord() const {
    if (!InUse())
        RaiseInternal(COMMON_HERE,
                      "Internal error: FileRecord::BaseRecord called for unused record");
    return IsBase() ? number_ : RefRecord(BaseReference());
}

uint8_t* FileRecord::Atributes() {
    if (!InUse())
        RaiseInternal(COMMON_HERE,
                      "Internal error: FileRecord::Atributes called for unused record");
    uint8_t* a = Header() + GetLe16(Header() + 0x14);
    return AttrTypeOf(a) == kEndType ? nullptr : a;
}

uint8_t* FileRecord::Next(uint8_t* attribute) {
    uint8_t* a = attribute + AttrLength(attribute);
    return AttrTypeOf(a) == kEndType ? nullptr : a;
}

uint8_t* FileRecord::FindAttr(uint32_t type, uint64_t lowest_vcn, const char16_t* name,
                              uint32_t name_length) {
    if (type == kEndType)
        RaiseInternal(COMMON_HERE,
                      "Internal error: invalid attribute type in FileRecord::FindAttr");
    for (uint8_t* a = Atributes(); a; a = Next(a)) {
        if (AttrTypeOf(a) != type) continue;
        const uint64_t vcn = NonResident(a) ? LowestVcn(a) : 0;
        if (vcn != lowest_vcn) continue;
        if (!SameName(NameOf(a), NameLength(a), name, name_length)) continue;
        return a;
    }
    return nullptr;
}

void FileRecord::CheckReference(uint64_t reference) const {
    if (RefRecord(reference) != Number() || RefHigh(reference) != 0 || !InUse() ||
        RefSequence(reference) != Sequence())
        Raise(COMMON_HERE, Err::InvalidFileReference);
}

void FileRecord::Init(uint32_t number, const uint8_t* template_header) {
    const uint32_t bytes = owner_.RecordBytes();
    if (buffer_.Size() < bytes) buffer_.Allocate(bytes, 512);
    uint8_t* r = buffer_.Data();
    std::memset(r, 0, buffer_.Size());
    uint32_t first;
    if (template_header) {
        first = GetLe16(template_header + 0x14);
        if (first < 0x2a || first > bytes - 8)
            RaiseInternal(COMMON_HERE, "Internal error: invalid record template");
        std::memcpy(r, template_header, first);
        if (first >= 0x30) PutLe32(r + 0x2c, number);
    } else {
        std::memcpy(r, "FILE", 4);
        PutLe16(r + 4, 0x2a);
        PutLe16(r + 6, uint16_t(owner_.RecordSectors() + 1));
        PutLe16(r + 0x16, 1);
        first = (2 * owner_.RecordSectors() + 0x33) & ~7u;
        PutLe16(r + 0x14, uint16_t(first));
        PutLe16(r + 0x10, uint16_t(number == 0 ? 1 : number));
    }
    PutLe32(r + 0x1c, bytes);
    PutLe16(r + 0x28, 1);
    PutLe32(r + 0x18, first + 8);
    PutLe32(r + first, kEndType);
    number_ = number;
    loaded_ = true;
}

uint8_t* FileRecord::ResizeAttribute(uint8_t* attribute, uint32_t new_length, bool append) {
    uint8_t* r = Header();
    new_length = (new_length + 7) & ~7u;
    const uint32_t offset = uint32_t(attribute - r);
    const uint32_t old_length = append ? 0 : AttrLength(attribute);
    const uint32_t in_use = GetLe32(r + 0x18);
    const uint64_t grown = uint64_t(in_use) - old_length + new_length;
    if (grown > GetLe32(r + 0x1c)) {
        if (!expandable) throw NTFSProcessor::FullCopyingRequired();
        std::vector<uint8_t> keep(r, r + in_use);
        buffer_.Allocate(size_t((grown + 511) & ~uint64_t(511)), 512);
        r = buffer_.Data();
        std::memcpy(r, keep.data(), in_use);
        attribute = r + offset;
    }
    const uint32_t tail = in_use - offset - old_length;
    std::memmove(r + offset + new_length, r + offset + old_length, tail);
    if (new_length > old_length) std::memset(r + offset + old_length, 0, new_length - old_length);
    PutLe32(r + 0x18, uint32_t(grown));
    PutLe32(attribute + 4, new_length);
    return attribute;
}

void FileRecord::Save(uint8_t* target) {
    if (!loaded_) RaiseInternal(COMMON_HERE, "Internal error: attempt to save invalid record");
    uint8_t* r = buffer_.Data();
    const uint32_t bytes = owner_.RecordBytes();
    const uint32_t in_use = GetLe32(r + 0x18);
    if (in_use > GetLe32(r + 0x1c) || in_use > bytes)
        RaiseInternal(COMMON_HERE, "Internal error: attempt to save expanded record");
    std::memset(r + in_use, 0, bytes - in_use);
    PrepareFixups(r, owner_.RecordSectors());
    loaded_ = false;
    if (target)
        std::memcpy(target, r, bytes);
    else
        owner_.WriteRecord(r, number_);
}

// ---------------------------------------------------------------- run lists

RunDecoder::RunDecoder(uint64_t clusters, const uint8_t* attribute) : clusters_(clusters) {
    const uint32_t pairs = GetLe16(attribute + 0x20);
    at_ = attribute + pairs;
    left_ = AttrLength(attribute) - pairs;
}

namespace {

// A little-endian signed field of n bytes (1..5 here).
int64_t SignedField(const uint8_t* p, uint32_t n) {
    uint64_t v = 0;
    for (uint32_t i = 0; i < n; ++i) v |= uint64_t(p[i]) << (8 * i);
    if (p[n - 1] & 0x80) v |= ~uint64_t(0) << (8 * n);
    return int64_t(v);
}

}  // namespace

bool RunDecoder::Next(uint32_t& lcn, uint32_t& length) {
    if (left_ == 0) Raise(COMMON_HERE, Err::RunlistCorrupted);
    const uint8_t h = at_[0];
    if (h == 0) return false;
    const uint32_t lb = h & 0x0f, ob = h >> 4;
    if (lb == 0 || lb > 5 || ob > 5 || 1 + lb + ob >= left_)
        Raise(COMMON_HERE, Err::RunlistCorrupted);
    if (lb == 5 && at_[5] != 0) Raise(COMMON_HERE, Err::RunlistCorrupted);
    const int64_t len = SignedField(at_ + 1, lb);
    if (len <= 0 || len > int64_t(UINT32_MAX)) Raise(COMMON_HERE, Err::RunlistCorrupted);
    length = uint32_t(len);
    if (ob == 0) {
        lcn = kNoLcn;
    } else {
        const uint8_t* o = at_ + 1 + lb;
        if (ob == 5 && o[4] != 0 && o[4] != 0xff) Raise(COMMON_HERE, Err::RunlistCorrupted);
        const int64_t delta = SignedField(o, ob);
        const int64_t result = int64_t(previous_) + delta;
        if (result < 0 || result > int64_t(UINT32_MAX)) Raise(COMMON_HERE, Err::RunlistCorrupted);
        previous_ = uint64_t(result);
        if (result == 0) {
            lcn = kNoLcn;
        } else {
            const uint64_t l = uint64_t(result) - 1;
            if (l >= clusters_ || length > clusters_ - l) Raise(COMMON_HERE, Err::RunlistCorrupted);
            lcn = uint32_t(l);
        }
    }
    at_ += 1 + lb + ob;
    left_ -= 1 + lb + ob;
    return true;
}

bool CountingRunlist::Next(uint32_t& lcn, uint32_t& length) {
    if (!RunDecoder::Next(lcn, length)) return false;
    const uint64_t s = vcn_, e = vcn_ + length;
    if (e > UINT32_MAX) Raise(COMMON_HERE, Err::RunlistCorrupted);
    vcn_ = e;
    if (lcn != kNoLcn) {
        uint64_t ei = e, li = lastEnd_;
        for (uint32_t i = 0; i < 8; ++i) {
            const uint64_t si = s >> i;
            req_[i] += uint32_t(ei - std::max(li, si));
            ei = (ei + 1) / 2;
            li = (li + 1) / 2;
        }
        lastEnd_ = e;
    }
    return true;
}

uint32_t CountingRunlist::ReqBlocks(uint32_t i) const {
    if (i > 7)
        RaiseInternal(COMMON_HERE, "Internal error: invalid index CountingRunlist::ReqBlocks");
    return req_[i];
}

StoredRunlist::StoredRunlist() {
    Clear();
}

void StoredRunlist::Clear() {
    runs_.assign(1, Entry{0, kNoLcn});
    byLcn_.clear();
    sorted_ = false;
}

void StoredRunlist::Add(uint32_t vcn, uint32_t lcn, uint32_t length) {
    if (sorted_ || length == 0 || vcn != EndVcn() || uint64_t(vcn) + length > UINT32_MAX)
        RaiseInternal(COMMON_HERE, "Internal error: invalid call of StoredRunlist::Add");
    const size_t n = runs_.size();
    if (n >= 2) {
        const Entry& prev = runs_[n - 2];
        const uint32_t distance = vcn - prev.vcn;
        const bool continues =
            (prev.lcn == kNoLcn && lcn == kNoLcn) ||
            (prev.lcn != kNoLcn && lcn != kNoLcn && uint64_t(prev.lcn) + distance == lcn);
        if (continues) {
            runs_.back().vcn = vcn + length;
            return;
        }
    }
    runs_.back().lcn = lcn;
    runs_.push_back(Entry{vcn + length, kNoLcn});
}

void StoredRunlist::Lookup(uint32_t vcn, uint32_t& lcn, uint32_t& left) const {
    if (vcn >= EndVcn()) {
        lcn = kNoLcn;
        left = 0;
        return;
    }
    // The last run starting at or below the VCN.
    auto it = std::upper_bound(runs_.begin(), runs_.end() - 1, vcn,
                               [](uint32_t v, const Entry& e) { return v < e.vcn; });
    const Entry& run = *(it - 1);
    left = it->vcn - vcn;
    lcn = run.lcn == kNoLcn ? kNoLcn : run.lcn + (vcn - run.vcn);
}

void StoredRunlist::SortByLcn() {
    if (sorted_) RaiseInternal(COMMON_HERE, "Internal error: runlist is already sorting");
    byLcn_.clear();
    for (uint32_t i = 0; i + 1 < runs_.size(); ++i)
        if (runs_[i].lcn != kNoLcn) byLcn_.push_back(i);
    std::sort(byLcn_.begin(), byLcn_.end(),
              [this](uint32_t a, uint32_t b) { return runs_[a].lcn < runs_[b].lcn; });
    sorted_ = true;
}

uint32_t StoredRunlist::VcnOf(uint32_t lcn) const {
    if (!sorted_) RaiseInternal(COMMON_HERE, "Internal error: runlist is not sorting yet");
    auto it = std::upper_bound(byLcn_.begin(), byLcn_.end(), lcn,
                               [this](uint32_t l, uint32_t i) { return l < runs_[i].lcn; });
    if (it == byLcn_.begin()) return kNoLcn;
    const uint32_t i = *(it - 1);
    const uint32_t offset = lcn - runs_[i].lcn;
    if (offset >= RunLength(i)) return kNoLcn;
    return runs_[i].vcn + offset;
}

void StoredRunlist::MarkInBitmap(Bitmap& vector, uint32_t k) const {
    for (uint32_t i = 0; i + 1 < runs_.size(); ++i) {
        if (runs_[i].lcn == kNoLcn) continue;
        const uint64_t from = uint64_t(k) * runs_[i].lcn;
        const uint64_t to = uint64_t(k) * (uint64_t(runs_[i].lcn) + RunLength(i));
        if (to > vector.Size() || vector.CountSet(from, to) != 0)
            Raise(COMMON_HERE, Err::RunlistCorrupted);
        vector.SetRange(from, to, true);
    }
}

RunEncoder::RunEncoder(uint32_t capacity) : capacity_(capacity) {}

void RunEncoder::Add(uint32_t lcn, uint32_t length) {
    if (length == 0) RaiseInternal(COMMON_HERE, "Internal error: attempt to add empty run");
    if (pendingLength_ != 0) {
        const bool continues = (lcn == kNoLcn && pendingLcn_ == kNoLcn) ||
                               (lcn != kNoLcn && pendingLcn_ != kNoLcn &&
                                uint64_t(pendingLcn_) + pendingLength_ == lcn);
        if (continues && uint64_t(pendingLength_) + length <= UINT32_MAX) {
            pendingLength_ += length;
            return;
        }
        Encode(pendingLcn_, pendingLength_);
    }
    pendingLcn_ = lcn;
    pendingLength_ = length;
}

uint32_t RunEncoder::Flush() {
    if (pendingLength_ != 0) Encode(pendingLcn_, pendingLength_);
    pendingLength_ = 0;
    return uint32_t(bytes_.size());
}

namespace {

// Bytes for a signed field holding v.
uint32_t FieldBytes(int64_t v) {
    const uint64_t magnitude = v < 0 ? uint64_t(-(v + 1)) : uint64_t(v);
    if (magnitude <= 0x7f) return 1;
    if (magnitude <= 0x7fff) return 2;
    if (magnitude <= 0x7fffff) return 3;
    if (magnitude <= 0x7fffffff) return 4;
    return 5;
}

}  // namespace

void RunEncoder::Encode(uint32_t lcn, uint32_t length) {
    const uint32_t lb = FieldBytes(int64_t(length));
    uint32_t ob = 0;
    int64_t delta = 0;
    if (lcn != kNoLcn) {
        delta = int64_t(lcn) - int64_t(lastLcn_);
        ob = FieldBytes(delta);
    }
    const uint64_t needed = uint64_t(bytes_.size()) + 1 + lb + ob;
    if (needed > capacity_) throw NTFSProcessor::FullCopyingRequired();
    bytes_.pop_back();
    bytes_.push_back(uint8_t(ob << 4 | lb));
    for (uint32_t i = 0; i < lb; ++i) bytes_.push_back(uint8_t(uint64_t(length) >> (8 * i)));
    for (uint32_t i = 0; i < ob; ++i) bytes_.push_back(uint8_t(uint64_t(delta) >> (8 * i)));
    bytes_.push_back(0);
    if (lcn != kNoLcn) lastLcn_ = lcn;
}

// ---------------------------------------------------------------- enumerator

AttributeEnumerator::AttributeEnumerator(NTFSProcessor& owner, FileRecord& base)
    : owner_(owner), base_(base), other_(owner) {
    if (!base_.InUse() || !base_.IsBase()) Raise(COMMON_HERE, Err::InvalidFileReference);
    uint8_t* list = base_.FindAttr(kAttributeList, 0, nullptr, 0);
    if (list) ReadList(list);
}

void AttributeEnumerator::ReadList(uint8_t* a) {
    listPresent_ = true;
    if (!NonResident(a)) {
        const uint32_t n = ValueLength(a);
        list_.assign(ValueOf(a), ValueOf(a) + n);
        listLength_ = n;
    } else {
        if (AttrFlags(a) != 0 || LowestVcn(a) != 0 || DataSize(a) >= 0x80000000ull)
            Raise(COMMON_HERE, Err::AttributeListCorrupted);
        const uint32_t size = uint32_t(DataSize(a));
        const uint64_t spc = owner_.SectorsPerBlock();
        const uint64_t sectors = (uint64_t(size) + 511) / 512;
        SectorBuffer buffer(size_t(std::max<uint64_t>(sectors, 1) * 512), 512);
        RunDecoder runs(owner_.Clusters(), a);
        uint32_t lcn, length;
        uint64_t done = 0;
        while (done < sectors && runs.Next(lcn, length)) {
            if (lcn == kNoLcn) Raise(COMMON_HERE, Err::AttributeListCorrupted);
            const uint64_t n = std::min<uint64_t>(uint64_t(length) * spc, sectors - done);
            owner_.ReadSectors(uint64_t(lcn) * spc, n, buffer.Data() + done * 512);
            done += n;
        }
        if (done < sectors) Raise(COMMON_HERE, Err::AttributeListCorrupted);
        list_.assign(buffer.Data(), buffer.Data() + size);
        listLength_ = size;
    }
    ValidateList();
}

void AttributeEnumerator::ValidateList() {
    uint32_t at = 0, previous_type = 0;
    bool split = false;
    while (at < listLength_) {
        const uint32_t rest = listLength_ - at;
        const uint8_t* e = list_.data() + at;
        if (rest < 0x1a) Raise(COMMON_HERE, Err::AttributeListCorrupted);
        const uint32_t length = GetLe16(e + 4);
        const uint32_t name_length = e[6], name_offset = e[7];
        const uint32_t type = GetLe32(e);
        const uint64_t ref = GetLe64(e + 0x10);
        if (length < 0x1a || length > rest || name_offset < 0x1a ||
            name_offset + 2 * name_length > length || type < previous_type || RefHigh(ref) != 0 ||
            RefRecord(ref) >= owner_.RecordCount())
            Raise(COMMON_HERE, Err::AttributeListCorrupted);
        if (RefRecord(ref) == base_.Number()) base_.CheckReference(ref);
        if (GetLe64(e + 8) != 0) split = true;
        previous_type = type;
        at += length;
    }
    if (split) splitSectors_ = (listLength_ + 511) / 512;
}

FileRecord& AttributeEnumerator::Load(uint64_t reference) {
    if (RefRecord(reference) == base_.Number()) return base_;
    try {
        other_.Load(RefRecord(reference));
    } catch (const NTFSProcessor::NoFileRecordMagic&) {
        Raise(COMMON_HERE, Err::InvalidFileReference);
    }
    other_.CheckReference(reference);
    if (other_.IsBase() || RefRecord(other_.BaseReference()) != base_.Number())
        Raise(COMMON_HERE, Err::InvalidFileReference);
    return other_;
}

AttributeEnumerator::Found AttributeEnumerator::FindAttr(uint32_t type, uint64_t lowest_vcn,
                                                         const char16_t* name,
                                                         uint32_t name_length) {
    if (!listPresent_ || (type == kAttributeList && name_length == 0))
        return Found{base_.FindAttr(type, lowest_vcn, name, name_length), &base_};
    for (uint32_t at = 0; at < listLength_; at += GetLe16(list_.data() + at + 4)) {
        const uint8_t* e = list_.data() + at;
        if (GetLe32(e) != type || GetLe64(e + 8) != lowest_vcn) continue;
        if (!SameName(e + e[7], e[6], name, name_length)) continue;
        FileRecord& holder = Load(GetLe64(e + 0x10));
        uint8_t* a = holder.FindAttr(type, lowest_vcn, name, name_length);
        if (!a) Raise(COMMON_HERE, Err::AttributeListCorrupted);
        return Found{a, &holder};
    }
    return Found{};
}

void AttributeEnumerator::EnumAttrs(uint32_t type,
                                    const std::function<void(uint8_t*, FileRecord&)>& callback) {
    if (type == kEndType)
        RaiseInternal(COMMON_HERE, "Internal error: invalid attribute type in EnumAttrs");
    if (!listPresent_) {
        for (uint8_t* a = base_.Atributes(); a; a = base_.Next(a))
            if (AttrTypeOf(a) == type) callback(a, base_);
        return;
    }
    for (uint32_t at = 0; at < listLength_; at += GetLe16(list_.data() + at + 4)) {
        const uint8_t* e = list_.data() + at;
        if (GetLe32(e) != type) continue;
        FileRecord& holder = Load(GetLe64(e + 0x10));
        // The attribute the entry names, by its id.
        const uint16_t id = GetLe16(e + 0x18);
        uint8_t* found = nullptr;
        for (uint8_t* a = holder.Atributes(); a; a = holder.Next(a))
            if (AttrTypeOf(a) == type && GetLe16(a + 0xe) == id &&
                (NonResident(a) ? LowestVcn(a) : 0) == GetLe64(e + 8)) {
                found = a;
                break;
            }
        if (!found) Raise(COMMON_HERE, Err::AttributeListCorrupted);
        callback(found, holder);
    }
}

}  // namespace resizer

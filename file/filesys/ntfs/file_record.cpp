#include "file/filesys/ntfs/file_record.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "file/filesys/ntfs/bitmap.h"
#include "file/filesys/ntfs/driver.h"
#include "file/filesys/ntfs/errors.h"
#include "file/filesys/ntfs/extend.h"
#include "file/filesys/ntfs/mft.h"
#include "file/filesys/ntfs/record_format.h"
#include "file/filesys/ntfs/run_list.h"
#include "processor/byte_order.h"

namespace ntfs {

using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;
using Processor::Bytes::GetLe64;
using Processor::Bytes::PutLe16;
using Processor::Bytes::PutLe32;
using Processor::Bytes::PutLe64;

namespace {
// Rounds of making room before an insertion or growth gives up.
constexpr int kRoomTries = 16;
}  // namespace

void AttributeHandle::Reset() noexcept {
    if (attribute_) {
        Attribute* a = attribute_;
        attribute_ = nullptr;
        try {
            record_->ReleaseAttribute(a);
        } catch (...) {
            // Removing a header marked for removal failed; the record keeps it.
        }
    }
}

BaseFileRecordImpl::BaseFileRecordImpl(NTFSDriver& driver, uint64_t number, uint8_t* buffer)
    : driver_(driver), number_(number), base_(buffer) {
    if (base_) return;
    base_ = driver_.RecordStore().OpenRecord(number);
    try {
        if (rec::LinkCount(base_) == 0) Corrupt(COMMON_HERE, "record has no links");
        // With a list the name may lie in an extension record.
        if (!FindInBuffer(kTypeFileName, 0, Processor::String()) &&
            !FindInBuffer(kTypeAttributeList, 0, Processor::String()))
            Corrupt(COMMON_HERE, "record has no file name");
    } catch (...) {
        driver_.RecordStore().ReleaseRecord(number);
        throw;
    }
}

BaseFileRecordImpl::~BaseFileRecordImpl() {
    const bool deleting = base_ && handed_out_ && rec::LinkCount(base_) == 0;
    if (deleting) DeleteFile();
    tearing_down_ = true;
    cache_.clear();
    if (!base_) return;
    try {
        if (deleting && MayFreeRecords()) driver_.RecordStore().DeleteRecord(number_);
    } catch (...) {
    }
    for (const auto& [number, buffer] : extensions_) {
        (void)buffer;
        try {
            if (deleting && MayFreeRecords()) driver_.RecordStore().DeleteRecord(number);
        } catch (...) {
        }
        try {
            driver_.RecordStore().ReleaseRecord(number);
        } catch (...) {
        }
    }
    try {
        driver_.RecordStore().ReleaseRecord(number_);
    } catch (...) {
    }
}

bool BaseFileRecordImpl::HasList() {
    if (list_loaded_) return !list_.empty();
    uint8_t* h = FindInBuffer(kTypeAttributeList, 0, Processor::String());
    if (!h) {
        list_loaded_ = true;
        return false;
    }
    // The list's own data: resident, or in clusters mapped in this record.
    std::vector<uint8_t> bytes;
    {
        AttributeHandle a(this, ObjectFor(h));
        const uint64_t size = a->GetSize();
        if (size == 0 || size > 0x40000) Corrupt(COMMON_HERE, "attribute list size");
        bytes.resize(size);
        if (size && a->Read(0, uint32_t(size), bytes.data()) != size)
            Raise(COMMON_HERE, Err::ReadError, "attribute list short read");
    }
    std::vector<ListEntry> entries;
    for (size_t at = 0; at < bytes.size();) {
        const uint8_t* e = bytes.data() + at;
        // An end marker may close the list in fewer bytes than an entry.
        if (bytes.size() - at >= 4 && GetLe32(e) == kTypeEnd) break;
        if (bytes.size() - at < 0x1a) Corrupt(COMMON_HERE, "attribute list entry cut short");
        const uint16_t length = GetLe16(e + 4);
        if (length < 0x1a || length > bytes.size() - at)
            Corrupt(COMMON_HERE, "attribute list entry length");
        const uint8_t name_length = e[6];
        const uint8_t name_offset = e[7];
        if (name_length && uint32_t(name_offset) + 2u * name_length > length)
            Corrupt(COMMON_HERE, "attribute list name outside the entry");
        ListEntry entry;
        entry.type = GetLe32(e);
        entry.lowest_vcn = GetLe64(e + 8);
        entry.record = CheckedRecordNumber(GetLe64(e + 0x10));
        entry.sequence = RefSequence(GetLe64(e + 0x10));
        entry.id = GetLe16(e + 0x18);
        for (unsigned i = 0; i < name_length; ++i)
            entry.name.append(char16_t(GetLe16(e + name_offset + 2 * i)));
        entries.push_back(entry);
        at += length;
    }
    list_ = std::move(entries);
    list_loaded_ = true;
    return !list_.empty();
}

uint8_t* BaseFileRecordImpl::ExtensionBuffer(uint64_t number, uint16_t sequence) {
    auto it = extensions_.find(number);
    if (it != extensions_.end()) return it->second;
    uint8_t* b = driver_.RecordStore().OpenRecord(number);
    // An extension record names this file as its base, with its sequence.
    const uint64_t base = rec::BaseReference(b);
    if (RefNumber(base) != number_ || RefSequence(base) != rec::SequenceNumber(base_) ||
        (sequence && sequence != rec::SequenceNumber(b)) || !(rec::Flags(b) & kRecordInUse)) {
        driver_.RecordStore().ReleaseRecord(number);
        Corrupt(COMMON_HERE, "extension record of another file");
    }
    extensions_.emplace(number, b);
    return b;
}

uint8_t* BaseFileRecordImpl::Resolve(ListEntry& entry) {
    if (entry.header) return entry.header;
    uint8_t* buffer =
        entry.record == number_ ? base_ : ExtensionBuffer(entry.record, entry.sequence);
    uint8_t* h = FindInBuffer(buffer, entry.type, entry.lowest_vcn, entry.name, entry.id);
    if (!h) Corrupt(COMMON_HERE, "attribute list entry without its header");
    entry.header = h;
    return h;
}

uint8_t* BaseFileRecordImpl::FirstOf() {
    if (!HasList()) return FirstHeader(base_);
    return Resolve(list_.front());
}

uint8_t* BaseFileRecordImpl::NextOf(uint8_t* header) {
    if (!HasList()) return NextHeader(base_, header);
    for (size_t i = 0; i < list_.size(); ++i)
        if (Resolve(list_[i]) == header)
            return i + 1 < list_.size() ? Resolve(list_[i + 1]) : nullptr;
    Corrupt(COMMON_HERE, "header not in the attribute list");
}

void BaseFileRecordImpl::DeleteFile() noexcept {
    // Every extension record of the file goes with it: load them all first.
    try {
        if (HasList())
            for (auto& e : list_) Resolve(e);
    } catch (...) {
    }
    // Its object id leaves $ObjId, so that no entry names a freed record.
    try {
        if (driver_.Geometry().version >= 0x300) {
            if (ObjectIdIndex* ids = driver_.ObjectIds(); ids && ids->Present()) {
                AttributeHandle oid(this, FindAttribute(kTypeObjectId, 0, Processor::String()));
                uint8_t id[16];
                if (oid && oid->GetSize() >= 16 && oid->Read(0, 16, id) == 16) {
                    oid.Reset();
                    ids->RemoveObjectIdOf(id, GetReference());
                }
            }
        }
    } catch (...) {
    }
    std::vector<uint8_t*> buffers{base_};
    for (const auto& [number, buffer] : extensions_) {
        (void)number;
        buffers.push_back(buffer);
    }
    for (uint8_t* b : buffers) {
        try {
            for (uint8_t* h = FirstHeader(b); h; h = NextHeader(b, h)) {
                if (!hdr::NonResident(h)) continue;
                try {
                    const uint32_t at = hdr::PairsOffset(h);
                    RunList runs =
                        RunList::Decode(h + at, hdr::Length(h) - at, hdr::LowestVcn(h),
                                        hdr::HighestVcn(h), driver_.Geometry().total_clusters);
                    // A run that cannot be given back does not keep the
                    // others.
                    for (const auto& r : runs.Runs()) {
                        if (r.Sparse()) continue;
                        try {
                            driver_.Clusters().Free(uint64_t(r.lcn), r.length);
                        } catch (...) {
                        }
                    }
                } catch (...) {
                }
            }
        } catch (...) {
        }
    }
}

uint16_t BaseFileRecordImpl::LinkCount() const {
    return rec::LinkCount(base_);
}

void BaseFileRecordImpl::SetLinkCount(uint16_t count) {
    PutLe16(base_ + 0x12, count);
}

uint8_t* BaseFileRecordImpl::FindInBuffer(uint8_t* buffer, uint32_t type, uint64_t lowest_vcn,
                                          const Processor::String& name, int32_t id) {
    for (uint8_t* h = FirstHeader(buffer); h; h = NextHeader(buffer, h)) {
        const uint32_t t = hdr::Type(h);
        if (t < type) continue;
        if (t > type) break;
        const bool vcn_ok = hdr::NonResident(h) ? hdr::LowestVcn(h) == lowest_vcn : lowest_vcn == 0;
        if (vcn_ok && (id < 0 || hdr::Id(h) == id) && HeaderNameIs(h, name)) return h;
    }
    return nullptr;
}

Attribute* BaseFileRecordImpl::ObjectFor(uint8_t* header) {
    auto it = cache_.find(header);
    if (it != cache_.end()) {
        ++it->second.uses;
        return it->second.object.get();
    }
    std::unique_ptr<Attribute> object = MakeAttribute(driver_, *this, header);
    Entry& e = cache_[header];
    e.uses = 1;
    e.object = std::move(object);
    return e.object.get();
}

uint8_t* BaseFileRecordImpl::HeaderOf(Attribute* attribute) {
    uint8_t* h = attribute->GetHeader();
    auto it = cache_.find(h);
    if (it != cache_.end() && it->second.object.get() == attribute) return h;
    for (auto& [key, e] : cache_)
        if (e.object.get() == attribute) return key;
    Raise(COMMON_HERE, Err::NotFound, "attribute not of this record");
}

Attribute* BaseFileRecordImpl::FindAttribute(uint32_t type, uint64_t lowest_vcn,
                                             const Processor::String& name) {
    if (HasList()) {
        for (auto& e : list_)
            if (e.type == type && e.lowest_vcn == lowest_vcn && e.name == name)
                return ObjectFor(Resolve(e));
        return nullptr;
    }
    uint8_t* h = FindInBuffer(type, lowest_vcn, name);
    return h ? ObjectFor(h) : nullptr;
}

Attribute* BaseFileRecordImpl::NextAttribute(Attribute* after) {
    uint8_t* h = after ? NextOf(HeaderOf(after)) : FirstOf();
    return h ? ObjectFor(h) : nullptr;
}

Attribute* BaseFileRecordImpl::NextLogicalAttribute(Attribute* after) {
    uint8_t* h = HeaderOf(after);
    uint8_t* n = NextOf(h);
    while (n && hdr::NonResident(h) && hdr::NonResident(n) && hdr::Type(n) == hdr::Type(h) &&
           HeaderNameIs(n, AttributeName(h)) && hdr::LowestVcn(n) == hdr::HighestVcn(h) + 1) {
        h = n;
        n = NextOf(h);
    }
    return n ? ObjectFor(n) : nullptr;
}

void BaseFileRecordImpl::Rekey(uint8_t* buffer, uint8_t* from, int64_t delta) {
    ForgetResolved();
    std::vector<std::pair<uint8_t*, Entry>> moved;
    uint8_t* end = buffer + rec::BytesAllocated(buffer);
    for (auto it = cache_.lower_bound(from); it != cache_.end() && it->first < end;) {
        moved.emplace_back(it->first + delta, std::move(it->second));
        it = cache_.erase(it);
    }
    for (auto& [key, e] : moved) {
        Attribute* object = e.object.get();
        cache_.emplace(key, std::move(e));
        object->SetHeader(key);
    }
}

Attribute* BaseFileRecordImpl::InsertHeader(const uint8_t* header, uint32_t length, bool listed) {
    HasList();
    const uint32_t type = hdr::Type(header);
    const Processor::String name = AttributeName(header);
    uint32_t pos = 0;
    for (int tries = 0;; ++tries) {
        uint8_t* at = FirstHeader(base_);
        for (; at; at = NextHeader(base_, at)) {
            if (hdr::Type(at) < type) continue;
            if (hdr::Type(at) > type) break;
            if (CollateNames(driver_.Upcase(), AttributeName(at), name) >= 0) break;
        }
        pos = at ? uint32_t(at - base_) : rec::BytesInUse(base_) - 8;
        if (length <= rec::BytesAllocated(base_) - rec::BytesInUse(base_)) break;
        if (tries >= kRoomTries)
            Raise(COMMON_HERE, Err::DiskFull, "no room in the record for the attribute");
        MakeRoom(number_, base_, base_ + pos, length);
    }
    const uint32_t in_use = rec::BytesInUse(base_);
    std::memmove(base_ + pos + length, base_ + pos, in_use - pos);
    Rekey(base_, base_ + pos, int64_t(length));
    std::memcpy(base_ + pos, header, length);
    const uint16_t id = rec::NextAttributeId(base_);
    PutLe16(base_ + pos + 14, id);
    PutLe16(base_ + 0x28, uint16_t(id + 1));
    PutLe32(base_ + 0x18, in_use + length);
    AttributeHandle placed(this, ObjectFor(base_ + pos));
    Flush();
    if (listed && HasList()) {
        list_.push_back(EntryFor(number_, base_, base_ + pos));
        WriteList();
    }
    return placed.Release();
}

void BaseFileRecordImpl::RemoveHeader(uint8_t* h) {
    const auto [number, buffer] = BufferOf(h);
    const bool listed = HasList();
    if (listed) ListRemove(hdr::Type(h), number, hdr::Id(h));
    if (hdr::NonResident(h)) {
        try {
            const uint32_t at = hdr::PairsOffset(h);
            RunList runs = RunList::Decode(h + at, hdr::Length(h) - at, hdr::LowestVcn(h),
                                           hdr::HighestVcn(h), driver_.Geometry().total_clusters);
            for (const auto& r : runs.Runs())
                if (!r.Sparse()) driver_.Clusters().Free(uint64_t(r.lcn), r.length);
        } catch (...) {
        }
    }
    const uint32_t length = hdr::Length(h);
    const uint32_t in_use = rec::BytesInUse(buffer);
    const uint32_t end = uint32_t(h - buffer) + length;
    std::memmove(h, h + length, in_use - end);
    std::memset(buffer + in_use - length, 0, length);
    PutLe32(buffer + 0x18, in_use - length);
    Rekey(buffer, h + length, -int64_t(length));
    if (listed) WriteList();
    if (buffer != base_ && !FirstHeader(buffer))
        driver_.RecordStore().DeleteRecord(number);  // freed when its use is given back
    else
        FlushNumber(number);
}

bool BaseFileRecordImpl::ResizeAttributeHeader(uint8_t* header, uint32_t new_length,
                                               bool may_move) {
    const auto [number, buffer] = BufferOf(header);
    const uint32_t old = hdr::Length(header);
    new_length = (new_length + 7) & ~7u;
    if (new_length == old) return true;
    const uint32_t in_use = rec::BytesInUse(buffer);
    if (new_length > old && new_length - old > rec::BytesAllocated(buffer) - in_use) {
        // The caller looks again: its header may have moved meanwhile.
        if (may_move) MakeRoom(number, buffer, header, new_length - old);
        return false;
    }
    const uint32_t end = uint32_t(header - buffer) + old;
    std::memmove(header + new_length, header + old, in_use - end);
    const uint32_t new_in_use = in_use - old + new_length;
    if (new_length < old) std::memset(buffer + new_in_use, 0, old - new_length);
    PutLe32(header + 4, new_length);
    PutLe32(buffer + 0x18, new_in_use);
    Rekey(buffer, header + old, int64_t(new_length) - int64_t(old));
    return true;
}

Attribute* BaseFileRecordImpl::CreateAttribute(uint32_t type, const Processor::String& name,
                                               bool resident) {
    const AttrDef* def = driver_.AttrDefs().Find(type);
    if (!def) Raise(COMMON_HERE, Err::NotSupported, "attribute type not defined");
    if (name.length() > 255) Raise(COMMON_HERE, Err::RenameError, "attribute name too long");
    const uint32_t name_len = uint32_t(name.length());
    if (def->min_size > MaxAttributeSpace())
        Raise(COMMON_HERE, Err::DiskFull, "attribute minimum size beyond the record");
    const uint32_t length = uint32_t((def->min_size + 31 + 2 * name_len) & ~uint64_t(7));
    std::vector<uint8_t> h(length, 0);
    PutLe32(h.data(), type);
    PutLe32(h.data() + 4, length);
    h[9] = uint8_t(name_len);
    PutLe16(h.data() + 10, 0x18);
    PutLe32(h.data() + 0x10, uint32_t(def->min_size));
    PutLe16(h.data() + 0x14, uint16_t(0x18 + 2 * name_len));
    for (uint32_t i = 0; i < name_len; ++i)
        PutLe16(h.data() + 0x18 + 2 * i, uint16_t(name.charAt(int32_t(i))));
    if (!resident && !(def->flags & kAttrDefMustBeResident)) {
        uint32_t nr_length = 0;
        std::unique_ptr<uint8_t[]> nr = MakeNonResident(driver_, h.data(), nr_length);
        try {
            return InsertHeader(nr.get(), nr_length);
        } catch (...) {
            const uint32_t at = hdr::PairsOffset(nr.get());
            RunList runs =
                RunList::Decode(nr.get() + at, nr_length - at, 0, hdr::HighestVcn(nr.get()),
                                driver_.Geometry().total_clusters);
            for (const auto& r : runs.Runs()) driver_.Clusters().Free(uint64_t(r.lcn), r.length);
            throw;
        }
    }
    return InsertHeader(h.data(), length);
}

Attribute* BaseFileRecordImpl::AddAttribute(uint32_t type, const Processor::String& name,
                                            bool resident) {
    Attribute* a = CreateAttribute(type, name, resident);
    if (a && type == kTypeFileName) {
        a->SetIndexed();
        SetLinkCount(uint16_t(LinkCount() + 1));
        Flush();
    }
    return a;
}

Attribute* BaseFileRecordImpl::RemoveAttribute(Attribute* attribute, bool only_if_unused) {
    auto it = cache_.find(HeaderOf(attribute));
    if (only_if_unused && it->second.uses != 1) return attribute;
    it->second.remove_when_released = true;
    ReleaseAttribute(attribute);
    return nullptr;
}

Attribute* BaseFileRecordImpl::DeleteAttribute(Attribute* attribute, bool only_if_unused) {
    const bool name = hdr::Type(HeaderOf(attribute)) == kTypeFileName;
    Attribute* r = RemoveAttribute(attribute, only_if_unused);
    if (name && !r) {
        SetLinkCount(uint16_t(LinkCount() - 1));
        Flush();
    }
    return r;
}

void BaseFileRecordImpl::ReleaseAttribute(Attribute* attribute) {
    if (tearing_down_ || !attribute) return;
    uint8_t* h = HeaderOf(attribute);
    auto it = cache_.find(h);
    if (--it->second.uses != 0) return;
    const bool remove = it->second.remove_when_released;
    std::unique_ptr<Attribute> object = std::move(it->second.object);
    cache_.erase(it);
    object.reset();
    if (remove) RemoveHeader(h);
}

void BaseFileRecordImpl::Flush() {
    driver_.RecordStore().FlushRecord(number_);
    for (const auto& [number, buffer] : extensions_) {
        (void)buffer;
        driver_.RecordStore().FlushRecord(number);
    }
}

void BaseFileRecordImpl::FlushNumber(uint64_t number) {
    driver_.RecordStore().FlushRecord(number);
}

void BaseFileRecordImpl::AddName(const uint8_t* value, uint16_t length) {
    AttributeHandle a(this, CreateAttribute(kTypeFileName, Processor::String(), true));
    a->SetIndexed();
    SetLinkCount(uint16_t(LinkCount() + 1));
    uint32_t written = 0;
    try {
        written = a->Write(0, length, value);
    } catch (...) {
        SetLinkCount(uint16_t(LinkCount() - 1));
        RemoveAttribute(a.Release(), false);
        throw;
    }
    if (written < length) {
        SetLinkCount(uint16_t(LinkCount() - 1));
        RemoveAttribute(a.Release(), false);
        Raise(COMMON_HERE, Err::WriteError, "file name not written whole");
    }
    Flush();
}

std::pair<Processor::String, Processor::String> BaseFileRecordImpl::RemoveName(const uint8_t* key,
                                                                               size_t size) {
    if (size < 0x42 || size < 0x42u + 2u * key[0x40])
        Corrupt(COMMON_HERE, "file name key too short");
    auto name_of = [](const std::vector<uint8_t>& v) {
        Processor::String s;
        for (unsigned i = 0; i < v[0x40]; ++i) s.append(char16_t(GetLe16(v.data() + 0x42 + 2 * i)));
        return s;
    };
    std::vector<uint8_t> k(key, key + size);
    const Processor::String key_name = name_of(k);
    AttributeHandle self;
    AttributeHandle companion;
    Processor::String long_name;
    Processor::String short_name;
    AttributeHandle a(this, FindAttribute(kTypeFileName, 0, Processor::String()));
    while (a && hdr::Type(a->GetHeader()) == kTypeFileName) {
        const uint64_t n = a->GetSize();
        if (n < 0x42 || n > 0x242) Corrupt(COMMON_HERE, "file name value size");
        std::vector<uint8_t> v(n);
        if (a->Read(0, uint32_t(n), v.data()) != n)
            Raise(COMMON_HERE, Err::ReadError, "file name short read");
        if (n < 0x42u + 2u * v[0x40]) Corrupt(COMMON_HERE, "file name value too short");
        Attribute* next = NextAttribute(a.Get());
        if (std::memcmp(v.data(), key, 8) == 0) {
            const uint8_t ns = v[0x41];
            const uint8_t kns = key[0x41];
            if (ns != kns && ((ns == 1 && kns == 2) || (ns == 2 && kns == 1))) {
                if (!companion) {
                    short_name = name_of(v);
                    companion = std::move(a);
                }
            } else if (ns == kns && !self &&
                       CompareNames(driver_.Upcase(), name_of(v), key_name, false) == 0) {
                long_name = name_of(v);
                self = std::move(a);
            }
        }
        a = AttributeHandle(this, next);
        if (self && (companion || (key[0x41] != 1 && key[0x41] != 2))) break;
    }
    a.Reset();
    if (!self) Corrupt(COMMON_HERE, "no such file name");
    if (key[0x41] != 1 && key[0x41] != 2) companion.Reset();
    if (Attribute* kept = DeleteAttribute(self.Release(), true)) {
        ReleaseAttribute(kept);
        Raise(COMMON_HERE, Err::Busy, "file name in use");
    }
    if (companion) {
        if (Attribute* kept = DeleteAttribute(companion.Release(), true)) {
            ReleaseAttribute(kept);
            Raise(COMMON_HERE, Err::Busy, "file name in use");
        }
    }
    return {long_name, short_name};
}

void BaseFileRecordImpl::MarkIndexed(const Processor::String& index_name, uint32_t indexed_type) {
    AttributeHandle root(this, FindAttribute(kTypeIndexRoot, 0, index_name));
    if (!root) Corrupt(COMMON_HERE, "no index root");
    const uint64_t n = root->GetSize();
    if (n < 48 || n > UINT32_MAX) Corrupt(COMMON_HERE, "index root size");
    std::vector<uint8_t> v(n);
    if (root->Read(0, uint32_t(n), v.data()) != n)
        Raise(COMMON_HERE, Err::ReadError, "index root short read");
    if (GetLe32(v.data()) != indexed_type) Corrupt(COMMON_HERE, "index root of another type");
    const uint16_t bit = indexed_type == kTypeFileName ? kRecordDirectory : kRecordOtherIndex;
    const uint16_t flags = rec::Flags(base_);
    if (!(flags & bit)) {
        PutLe16(base_ + 0x16, uint16_t(flags | bit));
        Flush();
    }
}

uint64_t BaseFileRecordImpl::GetReference() {
    return MakeReference(uint32_t(number_), rec::SequenceNumber(base_));
}

uint32_t BaseFileRecordImpl::MaxAttributeSpace() {
    return ntfs::MaxAttributeSpace(rec::BytesAllocated(base_), driver_.Geometry().bytes_per_sector);
}

BaseFileRecord* BaseFileRecordImpl::GetHandle() {
    handed_out_ = true;
    return this;
}

void BaseFileRecordImpl::ReadNonDataAttributes() {
    std::vector<uint8_t> scratch(0x19000);
    AttributeHandle a(this, NextAttribute(nullptr));
    while (a) {
        const uint8_t* h = a->GetHeader();
        if (!(hdr::Type(h) == kTypeData && hdr::NameLength(h) == 0)) {
            const uint64_t end = hdr::NonResident(h) ? a->GetAllocatedSize() : a->GetSize();
            for (uint64_t at = 0; at < end;) {
                const uint32_t n = uint32_t(std::min<uint64_t>(scratch.size(), end - at));
                const uint32_t got = a->Read(at, n, scratch.data());
                if (got == 0) break;
                at += got;
            }
        }
        a = AttributeHandle(this, NextAttribute(a.Get()));
    }
}

bool BaseFileRecordImpl::CanMoveOut(uint8_t* header) {
    return IsMovable(BufferOf(header).second, header);
}

bool BaseFileRecordImpl::IsMovable(const uint8_t* /*buffer*/, const uint8_t* header) {
    return hdr::Length(header) >= driver_.Geometry().bytes_per_record * 5 / 16 ||
           hdr::Type(header) == kTypeAttributeList;
}

std::pair<uint64_t, uint8_t*> BaseFileRecordImpl::BufferOf(const uint8_t* header) {
    auto inside = [header](const uint8_t* b) {
        return header >= b && header < b + rec::BytesAllocated(b);
    };
    if (inside(base_)) return {number_, base_};
    for (const auto& [number, buffer] : extensions_)
        if (inside(buffer)) return {number, buffer};
    Corrupt(COMMON_HERE, "header in no record of the file");
}

void BaseFileRecordImpl::ForgetResolved() {
    for (auto& e : list_) e.header = nullptr;
}

bool BaseFileRecordImpl::TakeEntry(uint8_t* header, Entry& entry) {
    auto it = cache_.find(header);
    if (it == cache_.end()) return false;
    entry = std::move(it->second);
    cache_.erase(it);
    return true;
}

void BaseFileRecordImpl::PutEntry(uint8_t* header, Entry&& entry) {
    Attribute* object = entry.object.get();
    cache_.emplace(header, std::move(entry));
    object->SetHeader(header);
}

BaseFileRecordImpl::ListEntry BaseFileRecordImpl::EntryFor(uint64_t number, const uint8_t* buffer,
                                                           const uint8_t* header) const {
    ListEntry e;
    e.type = hdr::Type(header);
    e.lowest_vcn = hdr::NonResident(header) ? hdr::LowestVcn(header) : 0;
    e.record = number;
    e.sequence = rec::SequenceNumber(buffer);
    e.id = hdr::Id(header);
    e.name = AttributeName(header);
    return e;
}

void BaseFileRecordImpl::ListRemove(uint32_t type, uint64_t number, uint16_t id) {
    for (auto it = list_.begin(); it != list_.end(); ++it)
        if (it->type == type && it->record == number && it->id == id) {
            list_.erase(it);
            return;
        }
}

void BaseFileRecordImpl::CreateList() {
    std::vector<ListEntry> entries;
    auto add = [&](uint64_t number, uint8_t* b) {
        for (uint8_t* h = FirstHeader(b); h; h = NextHeader(b, h))
            if (hdr::Type(h) != kTypeAttributeList) entries.push_back(EntryFor(number, b, h));
    };
    add(number_, base_);
    for (const auto& [number, buffer] : extensions_) add(number, buffer);
    list_ = std::move(entries);
    list_loaded_ = true;
}

namespace {
uint32_t EntryBytes(size_t name_length) {
    return uint32_t((0x1a + 2 * name_length + 7) & ~size_t(7));
}
}  // namespace

uint32_t BaseFileRecordImpl::ListBytes() const {
    uint64_t n = 0;
    for (const auto& e : list_) n += EntryBytes(size_t(e.name.length()));
    if (n > 0x40000) Raise(COMMON_HERE, Err::DiskFull, "attribute list beyond 256 KiB");
    return uint32_t(n);
}

std::vector<uint8_t> BaseFileRecordImpl::SerialiseList() {
    const UpcaseTable& upcase = driver_.Upcase();
    std::sort(list_.begin(), list_.end(), [&](const ListEntry& a, const ListEntry& b) {
        if (a.type != b.type) return a.type < b.type;
        const int c = CollateNames(upcase, a.name, b.name);
        if (c != 0) return c < 0;
        return a.lowest_vcn < b.lowest_vcn;
    });
    std::vector<uint8_t> out(ListBytes(), 0);
    size_t at = 0;
    for (const auto& e : list_) {
        const size_t n = size_t(e.name.length());
        uint8_t* p = out.data() + at;
        PutLe32(p, e.type);
        PutLe16(p + 4, uint16_t(EntryBytes(n)));
        p[6] = uint8_t(n);
        p[7] = 0x1a;
        PutLe64(p + 8, e.lowest_vcn);
        PutLe64(p + 0x10, MakeReference(e.record, e.sequence));
        PutLe16(p + 0x18, e.id);
        for (size_t i = 0; i < n; ++i)
            PutLe16(p + 0x1a + 2 * i, uint16_t(e.name.charAt(int32_t(i))));
        at += EntryBytes(n);
    }
    return out;
}

void BaseFileRecordImpl::WriteList() {
    // Sizing the list may move attributes, which changes entries again:
    // those moves leave the writing to this call.
    if (writing_list_) return;
    writing_list_ = true;
    struct Guard {
        bool& flag;
        ~Guard() { flag = false; }
    } guard{writing_list_};
    AttributeHandle list;
    if (uint8_t* h = FindInBuffer(base_, kTypeAttributeList, 0, Processor::String())) {
        list = AttributeHandle(this, ObjectFor(h));
    } else {
        uint8_t fresh[0x18] = {};
        PutLe32(fresh, kTypeAttributeList);
        PutLe32(fresh + 4, sizeof fresh);
        PutLe16(fresh + 10, 0x18);
        PutLe16(fresh + 0x14, 0x18);
        list = AttributeHandle(this, InsertHeader(fresh, sizeof fresh, false));
    }
    for (int tries = 0;; ++tries) {
        const uint32_t size = ListBytes();
        if (list->SetSize(size, true) != size)
            Raise(COMMON_HERE, Err::DiskFull, "attribute list cannot grow");
        if (ListBytes() == size) break;
        if (tries >= kRoomTries) Raise(COMMON_HERE, Err::DiskFull, "attribute list keeps changing");
    }
    const std::vector<uint8_t> bytes = SerialiseList();
    if (list->Write(0, uint32_t(bytes.size()), bytes.data()) != bytes.size())
        Raise(COMMON_HERE, Err::WriteError, "attribute list not written whole");
    ForgetResolved();
}

void BaseFileRecordImpl::MakeRoom(uint64_t number, uint8_t* buffer, uint8_t* pending,
                                  uint32_t size) {
    std::vector<uint8_t*> headers;
    for (uint8_t* h = FirstHeader(buffer); h; h = NextHeader(buffer, h)) headers.push_back(h);
    std::stable_sort(headers.begin(), headers.end(), [](const uint8_t* a, const uint8_t* b) {
        return hdr::Length(a) > hdr::Length(b);
    });
    if (headers.size() > 3) headers.resize(3);
    for (uint8_t* h : headers) {
        if (!IsMovable(buffer, h)) continue;
        const AttrDef* def = driver_.AttrDefs().Find(hdr::Type(h));
        if (!def) Raise(COMMON_HERE, Err::NotSupported, "attribute type not defined");
        if (!hdr::NonResident(h)) {
            if (!(def->flags & kAttrDefMustBeResident) && ConvertInPlace(number, buffer, h)) return;
        } else if (hdr::Type(h) != kTypeAttributeList) {
            MoveAttributeOut(number, buffer, h);
            return;
        }
    }
    // Without a split the caller finds no more room than before and says so.
    if (MaySplit()) SplitRecord(number, buffer, pending, size);
}

bool BaseFileRecordImpl::ConvertInPlace(uint64_t number, uint8_t* buffer, uint8_t* h) {
    uint32_t length = 0;
    std::unique_ptr<uint8_t[]> n = MakeNonResident(driver_, h, length);
    const uint32_t old = hdr::Length(h);
    const uint32_t in_use = rec::BytesInUse(buffer);
    if (length > old && length - old > rec::BytesAllocated(buffer) - in_use) {
        // Only a short header grows by converting: it cannot be what makes room.
        const uint32_t at = hdr::PairsOffset(n.get());
        RunList runs = RunList::Decode(n.get() + at, length - at, 0, hdr::HighestVcn(n.get()),
                                       driver_.Geometry().total_clusters);
        for (const auto& r : runs.Runs()) driver_.Clusters().Free(uint64_t(r.lcn), r.length);
        return false;
    }
    const uint32_t end = uint32_t(h - buffer) + old;
    std::memmove(h + length, h + old, in_use - end);
    std::memcpy(h, n.get(), length);
    const uint32_t new_in_use = in_use - old + length;
    if (length < old) std::memset(buffer + new_in_use, 0, old - length);
    PutLe32(buffer + 0x18, new_in_use);
    Rekey(buffer, h + old, int64_t(length) - int64_t(old));
    auto it = cache_.find(h);
    if (it != cache_.end()) it->second.object->SetHeader(h);
    FlushNumber(number);
    return true;
}

uint8_t* BaseFileRecordImpl::AllocateExtensionRecord(uint64_t& reference) {
    return driver_.RecordStore().NewRecord(reference, false);
}

void BaseFileRecordImpl::FreeRecord(uint64_t number) {
    extensions_.erase(number);
    // Records 0 to 16 ($MFT's own) are only given back.
    if (number > 16 || MayFreeRecords()) {
        try {
            driver_.RecordStore().DeleteRecord(number);
        } catch (...) {
            driver_.RecordStore().ReleaseRecord(number);
            throw;
        }
    }
    driver_.RecordStore().ReleaseRecord(number);
}

std::pair<uint64_t, uint8_t*> BaseFileRecordImpl::NewExtension(const uint8_t* first,
                                                               uint32_t count) {
    uint64_t reference = 0;
    uint8_t* b = AllocateExtensionRecord(reference);
    const uint64_t number = RefNumber(reference);
    try {
        PutLe64(b + 0x20, MakeReference(number_, rec::SequenceNumber(base_)));
        const uint32_t allocated = rec::BytesAllocated(b);
        uint32_t pos = rec::FirstAttribute(b);
        uint16_t id = 0;
        const uint8_t* h = first;
        for (uint32_t i = 0; i < count && hdr::Type(h) != kTypeEnd; ++i) {
            const uint32_t length = hdr::Length(h);
            if (length > allocated || pos + 8 > allocated - length)
                Raise(COMMON_HERE, Err::DiskFull, "headers larger than a record");
            std::memcpy(b + pos, h, length);
            PutLe16(b + pos + 14, id++);
            pos += length;
            h += length;
        }
        PutLe32(b + pos, kTypeEnd);
        PutLe32(b + 0x18, pos + 8);
        PutLe16(b + 0x28, id);
        FlushNumber(number);
    } catch (...) {
        driver_.RecordStore().DeleteRecord(number);
        driver_.RecordStore().ReleaseRecord(number);
        throw;
    }
    extensions_.emplace(number, b);
    return {number, b};
}

void BaseFileRecordImpl::PlaceInNewExtension(uint8_t* header, uint32_t count) {
    HasList();
    const auto [number, buffer] = NewExtension(header, count);
    try {
        if (!HasList()) {
            CreateList();
        } else {
            for (uint8_t* h = FirstHeader(buffer); h; h = NextHeader(buffer, h))
                list_.push_back(EntryFor(number, buffer, h));
        }
        WriteList();
    } catch (...) {
        std::erase_if(list_, [n = number](const ListEntry& e) { return e.record == n; });
        try {
            FreeRecord(number);
        } catch (...) {
        }
        throw;
    }
}

void BaseFileRecordImpl::MoveAttributeOut(uint64_t number, uint8_t* buffer, uint8_t* h) {
    HasList();
    const auto [moved_to, copy_buffer] = NewExtension(h, 1);
    uint8_t* copy = FirstHeader(copy_buffer);
    const uint32_t type = hdr::Type(h);
    const uint16_t old_id = hdr::Id(h);
    const uint32_t length = hdr::Length(h);
    Entry entry;
    const bool cached = TakeEntry(h, entry);
    const uint32_t in_use = rec::BytesInUse(buffer);
    const uint32_t end = uint32_t(h - buffer) + length;
    std::memmove(h, h + length, in_use - end);
    std::memset(buffer + in_use - length, 0, length);
    PutLe32(buffer + 0x18, in_use - length);
    Rekey(buffer, h + length, -int64_t(length));
    if (cached) PutEntry(copy, std::move(entry));
    FlushNumber(number);
    // From here the header lives in the new record; a failure leaves the
    // list to be mended rather than losing the attribute.
    if (!HasList()) {
        CreateList();
    } else {
        ListRemove(type, number, old_id);
        list_.push_back(EntryFor(moved_to, copy_buffer, copy));
    }
    WriteList();
}

void BaseFileRecordImpl::SplitRecord(uint64_t number, uint8_t* buffer, uint8_t* pending,
                                     uint32_t pending_size) {
    HasList();
    uint32_t future_list = 0;
    if (!HasList()) {
        CreateList();
        future_list = ListBytes() + 24;
    }
    const uint64_t u = uint64_t(rec::BytesInUse(buffer)) + future_list;
    const uint64_t target = std::min<uint64_t>((u + 48 + pending_size) / 2, u - 8);
    uint8_t* first = FirstHeader(buffer);
    uint8_t* list_at = first ? NextHeader(buffer, first) : nullptr;
    uint64_t running = rec::FirstAttribute(buffer);
    uint8_t* cut = nullptr;
    for (uint8_t* h = first; h; h = NextHeader(buffer, h)) {
        if (future_list && h == list_at) running += future_list;
        if (h == pending) running += pending_size;
        running += hdr::Length(h);
        if (h != first && hdr::Type(h) > kTypeAttributeList && running >= target) {
            cut = h;
            break;
        }
    }
    if (!cut) Raise(COMMON_HERE, Err::OutOfMemory, "no attribute to split the record at");
    const auto [moved_to, copy_buffer] = NewExtension(cut, UINT32_MAX);
    std::vector<std::pair<uint8_t*, Entry>> entries;
    uint8_t* copy = FirstHeader(copy_buffer);
    for (uint8_t* h = cut; h && copy;
         h = NextHeader(buffer, h), copy = NextHeader(copy_buffer, copy)) {
        Entry e;
        if (TakeEntry(h, e)) entries.emplace_back(copy, std::move(e));
        ListRemove(hdr::Type(h), number, hdr::Id(h));
        list_.push_back(EntryFor(moved_to, copy_buffer, copy));
    }
    const uint32_t in_use = rec::BytesInUse(buffer);
    const uint32_t at = uint32_t(cut - buffer);
    std::memset(cut, 0, in_use - at);
    PutLe32(cut, kTypeEnd);
    PutLe32(buffer + 0x18, at + 8);
    ForgetResolved();
    for (auto& [h, e] : entries) PutEntry(h, std::move(e));
    FlushNumber(number);
    WriteList();
    FlushNumber(number);
}

}  // namespace ntfs

namespace ntfs {

bool BaseFileRecordImpl::ListNamesOneRecord() {
    if (!HasList()) return true;
    for (const auto& e : list_)
        if (e.record != list_.front().record) return false;
    return true;
}

void BaseFileRecordImpl::SplitPieceOut(uint64_t number, uint8_t* buffer, uint8_t* h, uint64_t vcn) {
    auto round8 = [](uint64_t v) { return uint32_t((v + 7) & ~uint64_t(7)); };
    const uint32_t at = hdr::PairsOffset(h);
    RunList kept = RunList::Decode(h + at, hdr::Length(h) - at, hdr::LowestVcn(h),
                                   hdr::HighestVcn(h), driver_.Geometry().total_clusters);
    if (kept.EndVcn() <= vcn || kept.FirstVcn() >= vcn) return;
    const uint64_t highest = hdr::HighestVcn(h);
    RunList tail = kept.Split(vcn);
    const uint32_t kept_length = round8(at + kept.EncodedSize());
    const uint32_t name_length = hdr::NameLength(h);
    const uint32_t piece_at = round8(0x40 + 2 * name_length);
    const uint32_t piece_length = round8(piece_at + tail.EncodedSize());
    if (piece_length > MaxAttributeSpace()) return;

    // The list grows in the base record: without room for it afterwards
    // the piece would be found by nothing, so nothing moves.
    const bool listed = HasList();
    uint64_t list_growth = EntryBytes(name_length);
    if (!listed) {
        list_growth += 0x18;
        for (uint8_t* b = FirstHeader(base_); b; b = NextHeader(base_, b))
            list_growth += EntryBytes(hdr::NameLength(b));
    } else if (uint8_t* l = FindInBuffer(base_, kTypeAttributeList, 0, Processor::String());
               l && hdr::NonResident(l)) {
        list_growth = 0;
    }
    const uint64_t room_after = uint64_t(rec::BytesAllocated(base_)) - rec::BytesInUse(base_) +
                                (buffer == base_ ? hdr::Length(h) - kept_length : 0);
    if (list_growth > room_after) return;

    std::vector<uint8_t> piece(piece_length, 0);
    uint8_t* p = piece.data();
    PutLe32(p, hdr::Type(h));
    PutLe32(p + 4, piece_length);
    p[8] = 1;
    p[9] = uint8_t(name_length);
    PutLe16(p + 10, 0x40);
    PutLe16(p + 12, hdr::Flags(h));
    PutLe64(p + 0x10, vcn);
    PutLe64(p + 0x18, highest);
    PutLe16(p + 0x20, uint16_t(piece_at));
    std::memcpy(p + 0x40, h + hdr::NameOffset(h), 2 * name_length);
    tail.Encode(p + piece_at, piece_length - piece_at);
    const auto [moved_to, ext] = NewExtension(p, 1);

    // The kept pairs are shorter than the old ones: they fit where they are.
    kept.Encode(h + at, hdr::Length(h) - at);
    PutLe64(h + 0x18, vcn - 1);
    if (!ResizeAttributeHeader(h, kept_length, false))
        Raise(COMMON_HERE, Err::DiskFull, "attribute header cannot shrink");
    auto it = cache_.find(h);
    if (it != cache_.end()) it->second.object->SetHeader(h);
    FlushNumber(number);
    if (!listed)
        CreateList();
    else
        list_.push_back(EntryFor(moved_to, ext, FirstHeader(ext)));
    WriteList();
    Flush();
}

void MftBaseFileRecordImpl::MoveAttributeOut(uint64_t number, uint8_t* buffer, uint8_t* header) {
    if (buffer != GetHeader() || hdr::Type(header) != kTypeData || hdr::NameLength(header) ||
        !hdr::NonResident(header)) {
        BaseFileRecordImpl::MoveAttributeOut(number, buffer, header);
        return;
    }
    // Clusters of records 0 to 15: record 15 must be found without a list.
    const VolumeGeometry& g = driver_.Geometry();
    const uint64_t k = (16ull * g.bytes_per_record + g.bytes_per_cluster - 1) / g.bytes_per_cluster;
    SplitPieceOut(number, buffer, header, k);
}

void MftBaseFileRecordImpl::SplitRecord(uint64_t, uint8_t*, uint8_t*, uint32_t) {
    Corrupt(COMMON_HERE, "the $MFT record is not split");
}

bool MftBaseFileRecordImpl::IsMovable(const uint8_t* buffer, const uint8_t* header) {
    if (hdr::Type(header) == kTypeData && rec::BaseReference(buffer) != 0) return false;
    return BaseFileRecordImpl::IsMovable(buffer, header);
}

uint8_t* MftBaseFileRecordImpl::AllocateExtensionRecord(uint64_t& reference) {
    Mft& store = driver_.RecordStore();
    if (ListNamesOneRecord()) {
        constexpr uint64_t kFirst = 15;
        uint8_t* b = store.OpenRecord(kFirst);
        // Only the placeholder the formatter leaves there is taken: times,
        // a descriptor and an empty unnamed $DATA, no name, no base.
        bool placeholder =
            (rec::Flags(b) & kRecordInUse) && rec::BaseReference(b) == 0 && rec::LinkCount(b) == 0;
        for (uint8_t* a = FirstHeader(b); placeholder && a; a = NextHeader(b, a)) {
            const uint32_t t = hdr::Type(a);
            const bool empty_data = t == kTypeData && !hdr::NonResident(a) &&
                                    hdr::NameLength(a) == 0 && hdr::ValueLength(a) == 0;
            if (t != kTypeStandardInformation && t != kTypeSecurityDescriptor && !empty_data)
                placeholder = false;
        }
        if (!placeholder) {
            store.ReleaseRecord(kFirst);
            Raise(COMMON_HERE, Err::DiskFull, "record 15 is not free for $MFT");
        }
        FormatRecord(b, driver_.Geometry().bytes_per_record);
        reference = MakeReference(uint32_t(kFirst), rec::SequenceNumber(b));
        return b;
    }
    // A record made now could lie beyond what the pieces map.
    if (!store.HasReserve()) Raise(COMMON_HERE, Err::DiskFull, "no reserve record for $MFT");
    return store.NewRecord(reference, true);
}

}  // namespace ntfs

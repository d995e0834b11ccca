#include "file/filesys/ntfs/file_record.h"

#include <cstring>
#include <vector>

#include "file/filesys/ntfs/bitmap.h"
#include "file/filesys/ntfs/driver.h"
#include "file/filesys/ntfs/errors.h"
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
        if (size > 0x40000) Corrupt(COMMON_HERE, "attribute list too large");
        bytes.resize(size);
        if (size && a->Read(0, uint32_t(size), bytes.data()) != size)
            Raise(COMMON_HERE, Err::ReadError, "attribute list short read");
    }
    std::vector<ListEntry> entries;
    for (size_t at = 0; at < bytes.size();) {
        if (bytes.size() - at < 0x1a) Corrupt(COMMON_HERE, "attribute list entry cut short");
        const uint8_t* e = bytes.data() + at;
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

void BaseFileRecordImpl::RefuseWithList() {
    if (HasList())
        Raise(COMMON_HERE, Err::NotSupported, "records with an attribute list are not changed");
}

void BaseFileRecordImpl::DeleteFile() noexcept {
    try {
        for (uint8_t* h = FirstHeader(base_); h; h = NextHeader(base_, h)) {
            if (!hdr::NonResident(h)) continue;
            try {
                const uint32_t at = hdr::PairsOffset(h);
                RunList runs =
                    RunList::Decode(h + at, hdr::Length(h) - at, hdr::LowestVcn(h),
                                    hdr::HighestVcn(h), driver_.Geometry().total_clusters);
                for (const auto& r : runs.Runs())
                    if (!r.Sparse()) driver_.Clusters().Free(uint64_t(r.lcn), r.length);
            } catch (...) {
            }
        }
    } catch (...) {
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

void BaseFileRecordImpl::Rekey(uint8_t* from, int64_t delta) {
    std::vector<std::pair<uint8_t*, Entry>> moved;
    // Only headers of the base record move.
    uint8_t* end = base_ + rec::BytesAllocated(base_);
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

void BaseFileRecordImpl::InsertHeader(const uint8_t* header, uint32_t length, uint8_t*& placed) {
    const uint32_t type = hdr::Type(header);
    const Processor::String name = AttributeName(header);
    uint8_t* at = FirstHeader(base_);
    for (; at; at = NextHeader(base_, at)) {
        if (hdr::Type(at) < type) continue;
        if (hdr::Type(at) > type) break;
        if (CollateNames(driver_.Upcase(), AttributeName(at), name) >= 0) break;
    }
    const uint32_t in_use = rec::BytesInUse(base_);
    const uint32_t pos = at ? uint32_t(at - base_) : in_use - 8;
    if (length > rec::BytesAllocated(base_) - in_use)
        Raise(COMMON_HERE, Err::DiskFull, "no room in the record for the attribute");
    std::memmove(base_ + pos + length, base_ + pos, in_use - pos);
    Rekey(base_ + pos, int64_t(length));
    std::memcpy(base_ + pos, header, length);
    const uint16_t id = rec::NextAttributeId(base_);
    PutLe16(base_ + pos + 14, id);
    PutLe16(base_ + 0x28, uint16_t(id + 1));
    PutLe32(base_ + 0x18, in_use + length);
    placed = base_ + pos;
    Flush();
}

void BaseFileRecordImpl::RemoveHeader(uint8_t* h) {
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
    const uint32_t in_use = rec::BytesInUse(base_);
    const uint32_t end = uint32_t(h - base_) + length;
    std::memmove(h, h + length, in_use - end);
    std::memset(base_ + in_use - length, 0, length);
    PutLe32(base_ + 0x18, in_use - length);
    Rekey(h + length, -int64_t(length));
    Flush();
}

bool BaseFileRecordImpl::ResizeAttributeHeader(uint8_t* header, uint32_t new_length,
                                               bool /*may_move*/) {
    RefuseWithList();
    const uint32_t old = hdr::Length(header);
    new_length = (new_length + 7) & ~7u;
    if (new_length == old) return true;
    const uint32_t in_use = rec::BytesInUse(base_);
    if (new_length > old && new_length - old > rec::BytesAllocated(base_) - in_use) return false;
    const uint32_t end = uint32_t(header - base_) + old;
    std::memmove(header + new_length, header + old, in_use - end);
    const uint32_t new_in_use = in_use - old + new_length;
    if (new_length < old) std::memset(base_ + new_in_use, 0, old - new_length);
    PutLe32(header + 4, new_length);
    PutLe32(base_ + 0x18, new_in_use);
    Rekey(header + old, int64_t(new_length) - int64_t(old));
    return true;
}

Attribute* BaseFileRecordImpl::CreateAttribute(uint32_t type, const Processor::String& name,
                                               bool resident) {
    RefuseWithList();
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
    uint8_t* placed = nullptr;
    if (!resident && !(def->flags & kAttrDefMustBeResident)) {
        uint32_t nr_length = 0;
        std::unique_ptr<uint8_t[]> nr = MakeNonResident(driver_, h.data(), nr_length);
        try {
            InsertHeader(nr.get(), nr_length, placed);
        } catch (...) {
            const uint32_t at = hdr::PairsOffset(nr.get());
            RunList runs =
                RunList::Decode(nr.get() + at, nr_length - at, 0, hdr::HighestVcn(nr.get()),
                                driver_.Geometry().total_clusters);
            for (const auto& r : runs.Runs()) driver_.Clusters().Free(uint64_t(r.lcn), r.length);
            throw;
        }
    } else {
        InsertHeader(h.data(), length, placed);
    }
    return ObjectFor(placed);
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
    RefuseWithList();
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

bool BaseFileRecordImpl::CanMoveOut(uint8_t* /*header*/) {
    return false;
}

void BaseFileRecordImpl::PlaceInNewExtension(uint8_t* /*header*/, uint32_t /*count*/) {
    Raise(COMMON_HERE, Err::NotSupported, "extension records are not made");
}

}  // namespace ntfs

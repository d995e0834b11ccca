#include "file/filesys/ntfs/mft.h"

#include <algorithm>
#include <cstring>

#include "file/filesys/ntfs/driver.h"
#include "file/filesys/ntfs/errors.h"
#include "file/filesys/ntfs/nonres_attribute.h"
#include "file/filesys/ntfs/record_format.h"
#include "file/filesys/ntfs/update_sequence.h"
#include "processor/byte_order.h"

namespace ntfs {

using Processor::Bytes::GetLe16;
using Processor::Bytes::PutLe16;

namespace {
// Records the bitmap calls free but that are in use are skipped this many
// times before giving up.
constexpr int kCreateTries = 16;
// Records read while reading another one: each step is a record holding a
// later $MFT piece, which a sound volume never nests more than a few deep.
constexpr size_t kReadDepth = 32;
}  // namespace

Mft::Mft(NTFSDriver& driver) : driver_(driver) {}

Mft::~Mft() {
    Close();
}

void Mft::Open() {
    record0_ = std::make_unique<MftBaseFileRecordImpl>(driver_, 0, nullptr);
    data_ =
        AttributeHandle(record0_.get(), record0_->FindAttribute(kTypeData, 0, Processor::String()));
    auto* data = dynamic_cast<NonresAttribute*>(data_.Get());
    if (!data || data->Runs().Empty() || data->Runs().Runs().front().Sparse())
        Corrupt(COMMON_HERE, "$MFT has no data");
    // Record 0 is read and written at the first cluster of $MFT.
    const ClusterRun& first = data->Runs().Runs().front();
    const VolumeGeometry& g = driver_.Geometry();
    if (uint64_t(first.lcn) != g.mft_cluster ||
        first.length * g.bytes_per_cluster < g.bytes_per_record)
        Corrupt(COMMON_HERE, "$MFT does not start at the boot sector's cluster");
    allocator_ = std::make_unique<FileRecordAllocator>(*record0_);
}

void Mft::Close() {
    if (reserve_bytes_) {
        const uint64_t n = RefNumber(reserve_ref_);
        reserve_bytes_ = nullptr;
        try {
            DeleteRecord(n);
            ReleaseRecord(n);
        } catch (...) {
        }
    }
    if (mirror_) {
        driver_.Records().ReleaseRecordObject(mirror_);
        mirror_ = nullptr;
    }
    allocator_.reset();
    data_.Reset();
    record0_.reset();
}

Attribute* Mft::MftData() {
    if (!data_) Corrupt(COMMON_HERE, "$MFT has no data");
    return data_.Get();
}

void Mft::ReadRaw(uint64_t number, uint8_t* out) {
    const VolumeGeometry& g = driver_.Geometry();
    if (number > UINT32_MAX) Corrupt(COMMON_HERE, "record number beyond 32 bits");
    if (number == 0) {
        driver_.ReadBytes(g.mft_cluster * g.bytes_per_cluster, g.bytes_per_record, out);
        return;
    }
    if (MftData()->Read(number * g.bytes_per_record, g.bytes_per_record, out) != g.bytes_per_record)
        Raise(COMMON_HERE, Err::ReadError, "record beyond $MFT");
}

uint8_t* Mft::OpenRecord(uint64_t number) {
    auto it = loaded_.find(number);
    if (it != loaded_.end()) {
        ++it->second->uses;
        return it->second->bytes.data();
    }
    const uint32_t size = driver_.Geometry().bytes_per_record;
    auto e = std::make_unique<Entry>();
    e->bytes.resize(size);
    // Reading a record may need the $MFT pieces that map it, and so the
    // records holding them: a list that makes a record needed to read
    // itself, or a chain deeper than a sound $MFT needs, is damage.
    if (std::find(reading_.begin(), reading_.end(), number) != reading_.end() ||
        reading_.size() >= kReadDepth)
        Corrupt(COMMON_HERE, "$MFT record needed to read itself");
    reading_.push_back(number);
    struct Done {
        std::vector<uint64_t>& r;
        ~Done() { r.pop_back(); }
    } done{reading_};
    ReadRaw(number, e->bytes.data());
    RemoveUpdateSequence(e->bytes.data(), 42, size);
    CheckRecord(e->bytes.data(), size);
    e->uses = 1;
    uint8_t* bytes = e->bytes.data();
    loaded_.emplace(number, std::move(e));
    return bytes;
}

uint32_t Mft::UseCount(uint64_t number) const {
    auto it = loaded_.find(number);
    return it == loaded_.end() ? 0 : it->second->uses;
}

void Mft::FlushRecord(uint64_t number) {
    auto it = loaded_.find(number);
    if (it == loaded_.end() || it->second->delete_when_released) return;
    WriteRecord(number, it->second->bytes.data());
}

void Mft::WriteMirror(uint64_t number, const uint8_t* bytes) {
    if (!mirror_) {
        if (mirror_tried_) return;
        mirror_tried_ = true;
        mirror_ = driver_.Records().OpenRecordObject(kRecordMftMirr);
    }
    AttributeHandle d(mirror_, mirror_->FindAttribute(kTypeData, 0, Processor::String()));
    if (!d) return;
    const uint32_t size = driver_.Geometry().bytes_per_record;
    // The mirror is never grown: a record it does not cover is not mirrored.
    if (d->GetSize() < (number + 1) * size) return;
    if (d->Write(number * size, size, bytes) != size)
        Raise(COMMON_HERE, Err::WriteError, "$MFTMirr not written");
}

void Mft::WriteRecord(uint64_t number, uint8_t* bytes) {
    const VolumeGeometry& g = driver_.Geometry();
    const uint32_t size = g.bytes_per_record;
    // Protected in a copy, so that a failed write leaves the loaded image
    // as it was; the array with its new number is taken over afterwards.
    std::vector<uint8_t> image(bytes, bytes + size);
    ApplyUpdateSequence(image.data(), size);
    if (number == 0) {
        driver_.MarkVolumeChanged();
        driver_.WriteBytes(g.mft_cluster * g.bytes_per_cluster, size, image.data());
    } else if (MftData()->Write(number * size, size, image.data()) != size) {
        Raise(COMMON_HERE, Err::WriteError, "record not written whole");
    }
    const uint32_t usa = GetLe16(bytes + 4);
    const uint32_t count = GetLe16(bytes + 6);
    std::memcpy(bytes + usa, image.data() + usa, 2u * count);
    // The mirror holds the first cluster's records when a cluster holds
    // more than four (64 KiB clusters: 64), and checkers compare them all.
    const uint64_t mirrored = std::max<uint64_t>(4, g.bytes_per_cluster / size);
    if (number < mirrored) WriteMirror(number, image.data());
}

void Mft::FreeRecord(uint64_t number, uint8_t* bytes) {
    if (number < 16 || !(GetLe16(bytes + 0x16) & kRecordInUse)) return;
    uint16_t seq = uint16_t(GetLe16(bytes + 0x10) + 1);
    if (seq == 0) seq = 1;
    PutLe16(bytes + 0x10, seq);
    PutLe16(bytes + 0x16, uint16_t(GetLe16(bytes + 0x16) & ~kRecordInUse));
    WriteRecord(number, bytes);
    allocator_->Free(number, 1);
}

void Mft::ReleaseRecord(uint64_t number) {
    auto it = loaded_.find(number);
    if (it == loaded_.end()) return;
    if (--it->second->uses != 0) return;
    std::unique_ptr<Entry> e = std::move(it->second);
    loaded_.erase(it);
    if (e->delete_when_released) FreeRecord(number, e->bytes.data());
}

void Mft::DeleteRecord(uint64_t number) {
    auto it = loaded_.find(number);
    if (it != loaded_.end()) {
        it->second->delete_when_released = true;
        return;
    }
    const uint32_t size = driver_.Geometry().bytes_per_record;
    std::vector<uint8_t> bytes(size);
    ReadRaw(number, bytes.data());
    RemoveUpdateSequence(bytes.data(), 42, size);
    CheckRecord(bytes.data(), size);
    FreeRecord(number, bytes.data());
}

uint8_t* Mft::CreateRecord(uint64_t& reference) {
    const uint32_t size = driver_.Geometry().bytes_per_record;
    for (int attempt = 0; attempt < kCreateTries; ++attempt) {
        const uint64_t number = allocator_->AllocateRecord();
        uint8_t* made = nullptr;
        try {
            if (number > UINT32_MAX)
                Raise(COMMON_HERE, Err::DiskFull, "record numbers beyond 32 bits");
            Attribute* data = MftData();
            const uint64_t have = data->GetSize();
            const uint64_t need = (number + 1) * size;
            if (have < need && data->Write(have, uint32_t(need - have), nullptr) != need - have)
                Raise(COMMON_HERE, Err::DiskFull, "$MFT cannot grow");
            auto e = std::make_unique<Entry>();
            e->bytes.resize(size);
            ReadRaw(number, e->bytes.data());
            if (std::memcmp(e->bytes.data(), "FILE", 4) == 0 &&
                (GetLe16(e->bytes.data() + 0x16) & kRecordInUse))
                continue;  // in use although the bitmap said free: its bit stays set
            FormatRecord(e->bytes.data(), size);
            WriteRecord(number, e->bytes.data());
            e->uses = 1;
            reference = MakeReference(number, GetLe16(e->bytes.data() + 0x10));
            made = e->bytes.data();
            loaded_.emplace(number, std::move(e));
        } catch (...) {
            allocator_->Free(number, 1);
            throw;
        }
        return made;
    }
    Raise(COMMON_HERE, Err::DiskFull, "no free MFT record");
}

uint8_t* Mft::NewRecord(uint64_t& reference, bool take_reserve) {
    if (!reserve_bytes_) {
        if (making_reserve_) Raise(COMMON_HERE, Err::DiskFull, "reserve record being made");
        making_reserve_ = true;
        try {
            reserve_bytes_ = CreateRecord(reserve_ref_);
        } catch (...) {
            making_reserve_ = false;
            throw;
        }
        making_reserve_ = false;
    }
    if (take_reserve) {
        if (!reserve_bytes_) Corrupt(COMMON_HERE, "no reserve record");
        reference = reserve_ref_;
        uint8_t* b = reserve_bytes_;
        reserve_bytes_ = nullptr;
        return b;
    }
    return CreateRecord(reference);
}

RecordCache::~RecordCache() = default;

BaseFileRecordImpl* RecordCache::OpenRecordObject(uint64_t number) {
    // Record 0 has one object, the store's.
    if (number == 0) return &driver_.RecordStore().MftRecord();
    auto it = entries_.find(number);
    if (it != entries_.end()) {
        ++it->second.uses;
        return it->second.object.get();
    }
    auto object = std::make_unique<BaseFileRecordImpl>(driver_, number, nullptr);
    object->GetHandle();
    Entry& e = entries_[number];
    e.uses = 1;
    e.object = std::move(object);
    return e.object.get();
}

BaseFileRecordImpl* RecordCache::CreateRecordObject() {
    uint64_t reference = 0;
    uint8_t* bytes = driver_.RecordStore().NewRecord(reference, false);
    const uint64_t number = RefNumber(reference);
    auto object = std::make_unique<BaseFileRecordImpl>(driver_, number, bytes);
    object->GetHandle();
    Entry& e = entries_[number];
    e.uses = 1;
    e.object = std::move(object);
    return e.object.get();
}

void RecordCache::ReleaseRecordObject(BaseFileRecord* record) {
    auto* impl = static_cast<BaseFileRecordImpl*>(record);
    if (impl->Number() == 0) return;
    auto it = entries_.find(impl->Number());
    if (it == entries_.end() || it->second.object.get() != impl) return;
    if (--it->second.uses != 0) return;
    std::unique_ptr<BaseFileRecordImpl> object = std::move(it->second.object);
    entries_.erase(it);
    object.reset();
}

FileRecordHandle OpenRecord(NTFSDriver& driver, uint64_t number) {
    return FileRecordHandle(&driver.Records(), driver.Records().OpenRecordObject(number));
}

}  // namespace ntfs

#include "file/filesys/ntfs/backup_streams.h"

#include <algorithm>
#include <cstring>

#include "file/filesys/ntfs/driver.h"
#include "file/filesys/ntfs/errors.h"
#include "file/filesys/ntfs/record_format.h"
#include "file/filesys/ntfs/restore_objects.h"
#include "processor/byte_order.h"

namespace ntfs {

using Processor::Bytes::GetLe32;
using Processor::Bytes::PutLe16;
using Processor::Bytes::PutLe32;
using Processor::Bytes::PutLe64;

namespace {

const Processor::String kUnnamed;
constexpr uint32_t kStreamSparse = 8;
constexpr uint32_t kMaxPiece = 0x10000;

void PutUnits(std::vector<uint8_t>& out, const char16_t* text) {
    for (; *text; ++text) {
        out.push_back(uint8_t(*text));
        out.push_back(uint8_t(*text >> 8));
    }
}

// ":name:$DATA" in UTF-16LE; for the unnamed stream "" (empty) unless
// `always` (the EFS form "::$DATA").
std::vector<uint8_t> StreamName(const Processor::String& name, bool always) {
    std::vector<uint8_t> out;
    if (name.isEmpty() && !always) return out;
    PutUnits(out, u":");
    PutUnits(out, name.Buffer());
    PutUnits(out, u":$DATA");
    return out;
}

std::vector<uint8_t> StreamHeader(uint32_t id, uint32_t attributes, uint64_t size,
                                  const std::vector<uint8_t>& name) {
    std::vector<uint8_t> h(20, 0);
    PutLe32(h.data(), id);
    PutLe32(h.data() + 4, attributes);
    PutLe64(h.data() + 8, size);
    PutLe32(h.data() + 16, uint32_t(name.size()));
    h.insert(h.end(), name.begin(), name.end());
    return h;
}

// A record prepared whole, handed out in one piece.
class BytesPiece final : public BackupSubObject {
public:
    BytesPiece(int32_t k, std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
        kind = k;
        size = uint32_t(bytes_.size());
    }
    uint32_t Read(void* buffer) override {
        if (!bytes_.empty()) std::memcpy(buffer, bytes_.data(), bytes_.size());
        kind = FileSys::BackupKindEnd;
        return uint32_t(bytes_.size());
    }

private:
    std::vector<uint8_t> bytes_;
};

// The bytes of [offset, offset + length) of a stream, in sector-aligned
// pieces of at most 64 KiB.
class DataPiece final : public BackupSubObject {
public:
    DataPiece(Attribute& data, uint64_t offset, uint64_t length)
        : data_(data), position_(offset), end_(offset + length) {
        alignment = data.GetSectorSize();
        Update();
    }
    uint32_t Read(void* buffer) override {
        const uint32_t n = uint32_t(std::min<uint64_t>(size, end_ - position_));
        const uint32_t got = data_.Read(position_, n, static_cast<uint8_t*>(buffer));
        if (got != n) Raise(COMMON_HERE, Err::ReadError, "stream data short read");
        position_ += got;
        Update();
        return got;
    }

private:
    void Update() {
        if (position_ >= end_) {
            kind = FileSys::BackupKindEnd;
            return;
        }
        kind = FileSys::BackupKindStreams;
        const uint64_t s = alignment;
        const uint64_t rest = (end_ - position_ + s - 1) / s * s;
        size = uint32_t(std::min<uint64_t>(rest, kMaxPiece));
    }

    Attribute& data_;
    uint64_t position_;
    uint64_t end_;
};

void AddStream(BackupObject& to, Attribute& data) {
    const Processor::String name = AttributeName(data.GetHeader());
    const std::vector<uint8_t> label = StreamName(name, false);
    const uint32_t id = name.isEmpty() ? kStreamData : kStreamAlternateData;
    const uint64_t length = data.GetSize();
    DataRanges ranges;
    if (length) data.GetDataRanges(0, length, ranges);
    const bool plain = length == 0 || (ranges.size() == 1 && ranges.begin()->first == 0 &&
                                       ranges.begin()->second == length);
    if (plain) {
        to.Add(std::make_unique<BytesPiece>(FileSys::BackupKindStreams,
                                            StreamHeader(id, 0, length, label)));
        if (length) to.Add(std::make_unique<DataPiece>(data, 0, length));
        return;
    }
    to.Add(std::make_unique<BytesPiece>(FileSys::BackupKindStreams,
                                        StreamHeader(id, kStreamSparse, 0, label)));
    uint64_t end = 0;
    for (const auto& [o, l] : ranges) {
        std::vector<uint8_t> h = StreamHeader(kStreamSparseBlock, kStreamSparse, l + 8, label);
        h.resize(h.size() + 8);
        PutLe64(h.data() + h.size() - 8, o);
        to.Add(std::make_unique<BytesPiece>(FileSys::BackupKindStreams, std::move(h)));
        if (l) to.Add(std::make_unique<DataPiece>(data, o, l));
        end = o + l;
    }
    if (end < length) {
        std::vector<uint8_t> h = StreamHeader(kStreamSparseBlock, kStreamSparse, 8, label);
        h.resize(h.size() + 8);
        PutLe64(h.data() + h.size() - 8, length);
        to.Add(std::make_unique<BytesPiece>(FileSys::BackupKindStreams, std::move(h)));
    }
}

void PutSignature(uint8_t* at, const char* four) {
    for (int i = 0; i < 4; ++i) PutLe16(at + 2 * i, uint8_t(four[i]));
}

// The raw data blocks of one encrypted stream.
class EfsDataPiece final : public BackupSubObject {
public:
    explicit EfsDataPiece(Attribute& data) : data_(data) {
        sector_ = data.GetSectorSize();
        alignment = sector_;
        length_ = data.GetSize();
        if (length_) data.GetDataRanges(0, length_, ranges_);
        const bool whole = ranges_.size() == 1 && ranges_.begin()->first == 0 &&
                           ranges_.begin()->second == length_;
        const uint8_t* h = data.GetHeader();
        if (!whole && hdr::NonResident(h) && hdr::CompressionUnit(h) <= 4)
            unit_ = data.GetClusterSize() << hdr::CompressionUnit(h);
        cluster_shift_ = Log2(data.GetClusterSize());
        Step();
    }
    uint32_t Read(void* buffer) override {
        auto* out = static_cast<uint8_t*>(buffer);
        std::memset(out, 0, sector_);
        const uint64_t block = allocated_ ? sector_ + count_ : sector_;
        PutLe32(out, uint32_t(block));
        PutSignature(out + 4, "GURE");
        PutLe64(out + 16, offset_);
        PutLe32(out + 24, sector_ - 16);
        const uint32_t valid = uint32_t(std::min<uint64_t>(count_, length_ - offset_));
        PutLe32(out + 28, valid);
        PutLe32(out + 32, valid);
        const uint8_t unit_shift = unit_ ? Log2(unit_) : cluster_shift_;
        out[38] = unit_shift;
        out[39] = unit_shift;
        out[40] = cluster_shift_;
        out[41] = 1;
        std::vector<uint32_t> list;
        if (unit_ == 0) {
            list.push_back(allocated_ ? uint32_t(count_) : 0);
        } else {
            for (uint64_t i = 0; i < count_ / unit_; ++i) list.push_back(allocated_ ? unit_ : 0);
            if (count_ % unit_) list.push_back(allocated_ ? uint32_t(count_ % unit_) : 0);
        }
        PutLe16(out + 42, uint16_t(list.size()));
        for (size_t i = 0; i < list.size(); ++i) PutLe32(out + 44 + 4 * i, list[i]);
        if (allocated_) {
            uint8_t* raw = out + sector_;
            std::memset(raw, 0, count_);
            data_.ReadSectors(offset_, uint32_t(count_), raw, true);
        }
        offset_ += count_;
        Step();
        return uint32_t(block);
    }

private:
    static uint8_t Log2(uint64_t v) {
        uint8_t s = 0;
        while ((uint64_t(1) << s) < v) ++s;
        return s;
    }

    void Step() {
        if (offset_ >= length_) {
            kind = FileSys::BackupKindEnd;
            return;
        }
        uint64_t end = length_;
        allocated_ = false;
        auto it = ranges_.upper_bound(offset_);
        if (it != ranges_.begin()) {
            auto prev = std::prev(it);
            if (offset_ < prev->first + prev->second) {
                allocated_ = true;
                end = prev->first + prev->second;
            }
        }
        if (!allocated_ && it != ranges_.end()) end = std::min(end, it->first);
        uint64_t c = std::min<uint64_t>(uint64_t(kEfsMaxBlockSectors) * sector_, end - offset_);
        c = (c + sector_ - 1) / sector_ * sector_;
        if (unit_) {
            // The size list must stay inside the one-sector header.
            const uint64_t room = (sector_ - 44) / 4;
            const uint64_t entries = c / unit_ + (c % unit_ ? 1 : 0);
            if (entries > room) c = room * unit_;
        }
        count_ = c;
        kind = FileSys::BackupKindEncrypted;
        size = uint32_t(sector_ + (allocated_ ? count_ : 0));
    }

    Attribute& data_;
    uint32_t sector_ = 512;
    uint64_t length_ = 0;
    DataRanges ranges_;
    uint32_t unit_ = 0;
    uint8_t cluster_shift_ = 0;
    uint64_t offset_ = 0;
    uint64_t count_ = 0;
    bool allocated_ = false;
};

// Every data attribute of the record in record order, each once.
std::vector<AttributeHandle> DataAttributes(BaseFileRecord& r, bool named_only) {
    std::vector<AttributeHandle> out;
    AttributeHandle a(&r, r.NextAttribute(nullptr));
    while (a) {
        const uint32_t type = hdr::Type(a->GetHeader());
        if (type > kTypeData) break;
        AttributeHandle next(&r, r.NextLogicalAttribute(a.Get()));
        if (type == kTypeData && (!named_only || hdr::NameLength(a->GetHeader()) != 0))
            out.push_back(std::move(a));
        a = std::move(next);
    }
    return out;
}

}  // namespace

bool IsEncryptedFile(BaseFileRecord& record) {
    AttributeHandle efs(&record, record.FindAttribute(kTypeLoggedUtilityStream, 0, u"$EFS"));
    return bool(efs);
}

BackupAttributeWord::BackupAttributeWord(std::shared_ptr<FileOperations> file, uint32_t flags) {
    kind = FileSys::BackupKindAttributes;
    size = 4;
    word_ = file->GetAttributes();
    if (rec::Flags(file->Record().GetHeader()) & kRecordDirectory)
        word_ = (word_ & ~kAttributeNameDirectory) | kAttributeDirectory;
    if (flags & FileSys::BackupFlagPlainEncrypted) word_ &= ~uint32_t(kFlagEncrypted);
}

uint32_t BackupAttributeWord::Read(void* buffer) {
    PutLe32(static_cast<uint8_t*>(buffer), word_);
    kind = FileSys::BackupKindEnd;
    return 4;
}

BackupReparse::BackupReparse(std::shared_ptr<FileOperations> file) {
    BaseFileRecord& r = file->Record();
    AttributeHandle rp(&r, r.FindAttribute(kTypeReparsePoint, 0, kUnnamed));
    if (!rp) return;
    const uint64_t n = rp->GetSize();
    if (n > kMaxReparseBytes) Corrupt(COMMON_HERE, "reparse data too long");
    std::vector<uint8_t> v(n);
    if (n && rp->Read(0, uint32_t(n), v.data()) != n)
        Raise(COMMON_HERE, Err::ReadError, "reparse data short read");
    record_ = StreamHeader(kStreamReparse, 0, n, {});
    record_.insert(record_.end(), v.begin(), v.end());
    kind = FileSys::BackupKindStreams;
    size = uint32_t(record_.size());
}

uint32_t BackupReparse::Read(void* buffer) {
    std::memcpy(buffer, record_.data(), record_.size());
    kind = FileSys::BackupKindEnd;
    return uint32_t(record_.size());
}

BackupObjectIds::BackupObjectIds(std::shared_ptr<FileOperations> file, const uint8_t id[16])
    : file_(std::move(file)) {
    std::memcpy(volume_id_, id, 16);
    if (file_->Driver().Geometry().version >= 0x300) {
        kind = FileSys::BackupKindStreams;
        size = 84;
    }
}

uint32_t BackupObjectIds::Read(void* buffer) {
    kind = FileSys::BackupKindEnd;
    BaseFileRecord& r = file_->Record();
    AttributeHandle oid(&r, r.FindAttribute(kTypeObjectId, 0, kUnnamed));
    if (!oid) return 0;
    uint8_t v[64] = {};
    const uint32_t n = oid->Read(0, uint32_t(std::min<uint64_t>(64, oid->GetSize())), v);
    if (n < 16) return 0;
    bool tail_empty = true;
    for (int i = 16; i < 64; ++i) tail_empty = tail_empty && v[i] == 0;
    if (n == 16 || (n == 64 && tail_empty)) {
        std::memcpy(v + 16, volume_id_, 16);
        std::memcpy(v + 32, v, 16);
        std::memset(v + 48, 0, 16);
    }
    const std::vector<uint8_t> h = StreamHeader(kStreamObjectId, 0, 64, {});
    auto* out = static_cast<uint8_t*>(buffer);
    std::memcpy(out, h.data(), 20);
    std::memcpy(out + 20, v, 64);
    return 84;
}

BackupEFSStream::BackupEFSStream(std::shared_ptr<FileOperations> file, uint32_t flags) {
    if (flags & FileSys::BackupFlagPlainEncrypted) return;
    BaseFileRecord& r = file->Record();
    AttributeHandle efs(&r, r.FindAttribute(kTypeLoggedUtilityStream, 0, u"$EFS"));
    if (!efs) return;
    const uint64_t e = efs->GetSize();
    if (e > 0x100000) Corrupt(COMMON_HERE, "$EFS value too long");
    block_.assign(66 + e, 0);
    uint8_t* b = block_.data();
    PutLe32(b, 0x100);
    PutSignature(b + 4, "ROBS");
    PutLe32(b + 20, 30);
    PutSignature(b + 24, "NTFS");
    PutLe32(b + 44, 2);
    PutLe16(b + 48, 0x1910);
    PutLe32(b + 50, uint32_t(e + 16));
    PutSignature(b + 54, "GURE");
    if (e && efs->Read(0, uint32_t(e), b + 66) != e)
        Raise(COMMON_HERE, Err::ReadError, "$EFS short read");
    kind = FileSys::BackupKindEncrypted;
    size = uint32_t(block_.size());
}

uint32_t BackupEFSStream::Read(void* buffer) {
    std::memcpy(buffer, block_.data(), block_.size());
    kind = FileSys::BackupKindEnd;
    return uint32_t(block_.size());
}

BackupFileData::BackupFileData(std::shared_ptr<FileOperations> file, uint32_t flags,
                               bool named_only)
    : file_(std::move(file)) {
    if (IsEncryptedFile(file_->Record()) && !(flags & FileSys::BackupFlagPlainEncrypted)) {
        Start();
        return;
    }
    attributes_ = DataAttributes(file_->Record(), named_only);
    for (AttributeHandle& a : attributes_) AddStream(*this, *a.Get());
    Start();
}

BackupEFSData::BackupEFSData(std::shared_ptr<FileOperations> file, uint32_t flags, bool named_only)
    : file_(std::move(file)) {
    if (!IsEncryptedFile(file_->Record()) || (flags & FileSys::BackupFlagPlainEncrypted)) {
        Start();
        return;
    }
    attributes_ = DataAttributes(file_->Record(), named_only);
    for (AttributeHandle& a : attributes_) {
        const std::vector<uint8_t> name = StreamName(AttributeName(a->GetHeader()), true);
        std::vector<uint8_t> h(28, 0);
        PutLe32(h.data(), uint32_t(28 + name.size()));
        PutSignature(h.data() + 4, "NTFS");
        PutLe32(h.data() + 24, uint32_t(name.size()));
        h.insert(h.end(), name.begin(), name.end());
        Add(std::make_unique<BytesPiece>(FileSys::BackupKindEncrypted, std::move(h)));
        Add(std::make_unique<EfsDataPiece>(*a.Get()));
    }
    Start();
}

std::unique_ptr<BackupObject> MakeBackupObject(std::shared_ptr<FileOperations> file, uint32_t flags,
                                               bool is_file, const uint8_t volume_id[16]) {
    auto all = std::make_unique<BackupObject>();
    all->Add(std::make_unique<BackupAttributeWord>(file, flags));
    all->Add(std::make_unique<BackupFileTimes>(file));
    if (!(flags & FileSys::BackupFlagNoSecurity)) all->Add(std::make_unique<BackupSecurity>(file));
    all->Add(std::make_unique<BackupReparse>(file));
    all->Add(std::make_unique<BackupObjectIds>(file, volume_id));
    all->Add(std::make_unique<BackupFileData>(file, flags, !is_file));
    all->Add(std::make_unique<BackupEFSStream>(file, flags));
    if (is_file) all->Add(std::make_unique<BackupEFSData>(file, flags, false));
    all->Start();
    return all;
}

}  // namespace ntfs

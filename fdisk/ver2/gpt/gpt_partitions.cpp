#include "fdisk/ver2/gpt/gpt_partitions.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "fdisk/ver2/buffers.h"
#include "fdisk/ver2/log.h"

namespace Fdisk::Gpt {

namespace {

[[noreturn]] void Fail(uint64_t place, uint32_t number) {
    throw Error(Common::Error(place, number));
}

constexpr uint64_t kMax32 = 0xFFFFFFFFull;

}  // namespace

GptPartitions::GptPartitions(SimpleDisk* disk, uint64_t start, uint64_t length)
    : disk_(disk), start_(start), length_(length) {
    // Sector 0 holds the protective MBR: a table given from the disk's
    // start has its primary header in the sector after it, and spans the
    // rest of what it was given.
    if (start_ == 0) {
        start_ = 1;
        if (length_ > 1 && length_ < kMax32) --length_;
    }
    if ((length_ >> 32) != 0 || length_ == kMax32 || length_ == 0 ||
        start_ + length_ - 1 > disk_->LastSector())
        length_ = disk_->LastSector() >= start_ ? disk_->LastSector() - start_ + 1 : 0;
}

GptPartitions::Copy GptPartitions::ReadHeader(uint64_t lba, Header& out) {
    const uint32_t ss = disk_->SectorSize();
    if (ss < kHeaderBytes || lba > disk_->LastSector()) return Copy::NotValid;
    AlignedBuffer buf(ss, ss);
    if (disk_->Read(lba, buf.Data(), 1)) return Copy::NotValid;
    out = Header::Decode(buf.Data());
    if (!out.HasSignature()) return Copy::NotValid;
    Log(LogModule::Gpt, "Gpt Disk %s LBA=%lli ALBA=%lli", GuidText(out.disk_guid).c_str(),
        (long long)out.my_lba, (long long)out.alternate_lba);
    // The CRC covers header_size bytes of the sector as it lies on disk.
    if (out.header_size < kHeaderBytes || out.header_size > ss) {
        Log(LogModule::Gpt, "Gpt header size %u out of bounds", out.header_size);
        return Copy::NotValid;
    }
    std::vector<uint8_t> bytes(buf.Data(), buf.Data() + out.header_size);
    std::memset(bytes.data() + 16, 0, 4);
    if (Crc32(bytes.data(), bytes.size()) != out.header_crc) {
        Log(LogModule::Gpt, "Gpt crc corrupt!");
        return Copy::NotValid;
    }
    if (std::string why = CheckBounds(out, *disk_); !why.empty()) {
        Log(LogModule::Gpt, "Gpt header refused: %s", why.c_str());
        return Copy::NotValid;
    }
    return Copy::Valid;
}

GptPartitions::Copy GptPartitions::ReadEntries(const Header& h, std::vector<GptEntry>& out) {
    const uint32_t ss = disk_->SectorSize();
    const uint64_t bytes = h.ArrayBytes();
    const uint64_t sectors = ArraySectors(bytes, ss);
    AlignedBuffer buf(size_t(sectors * ss), ss);
    if (disk_->Read(h.entry_lba, buf.Data(), sectors)) return Copy::NotValid;
    if (Crc32(buf.Data(), size_t(bytes)) != h.entries_crc) {
        Log(LogModule::Gpt, "Gpt arrays crc corrupt!");
        return Copy::NotValid;
    }
    out.clear();
    for (uint32_t i = 0; i < h.entry_count; ++i) {
        out.push_back(GptEntry::Decode(buf.Data() + i * kEntryBytes));
        out.back().slot = i;
    }
    return Copy::Valid;
}

Common::Error GptPartitions::Load() {
    const uint64_t alternate = start_ + length_ - 1;
    Log(LogModule::Gpt, "Try to load Alternate Header from %lli ", (long long)alternate);
    Header alt;
    std::vector<GptEntry> alt_list;
    both_whole_ =
        ReadHeader(alternate, alt) == Copy::Valid && ReadEntries(alt, alt_list) == Copy::Valid;
    if (!both_whole_) Log(LogModule::Gpt, "Warning: alternate header damaged");
    Log(LogModule::Gpt, "try to loading Header from %lli", (long long)start_);
    Header primary;
    std::vector<GptEntry> list;
    from_alternate_ = false;
    if (ReadHeader(start_, primary) == Copy::Valid && ReadEntries(primary, list) == Copy::Valid) {
        header_ = primary;
        // The two copies describe one table: each names the other's place,
        // and their arrays are the same.
        both_whole_ =
            both_whole_ && alt.alternate_lba == primary.my_lba &&
            primary.alternate_lba == alt.my_lba && alt.entries_crc == primary.entries_crc &&
            alt.entry_count == primary.entry_count && alt.first_usable == primary.first_usable &&
            alt.last_usable == primary.last_usable && alt.disk_guid == primary.disk_guid;
    } else {
        both_whole_ = false;
        Header a;
        if (ReadHeader(alternate, a) != Copy::Valid || ReadEntries(a, list) != Copy::Valid)
            return Common::Error(COMMON_HERE, Err::GptNoValidCopy);
        Log(LogModule::Gpt, "Primary header damaged. using Alternate table.");
        std::swap(a.my_lba, a.alternate_lba);
        a.entry_lba = a.my_lba + 1;
        a.header_crc = a.ComputeCrc();
        // The primary array goes where the alternate header says the
        // primary header is: that place must still be clear of the data.
        if (!CheckBounds(a, *disk_).empty()) return Common::Error(COMMON_HERE, Err::GptNoValidCopy);
        header_ = a;
        from_alternate_ = true;
    }
    first_usable_ = header_.first_usable;
    last_usable_ = header_.last_usable;
    entries_.clear();
    for (const GptEntry& e : list)
        if (!e.IsUnused()) entries_.push_back(e);
    std::stable_sort(entries_.begin(), entries_.end(), [](const GptEntry& a, const GptEntry& b) {
        return a.first_lba < b.first_lba;
    });
    damaged_.clear();
    for (size_t i = 0; i < entries_.size() && damaged_.empty(); ++i) {
        const GptEntry& e = entries_[i];
        if (e.last_lba < e.first_lba)
            damaged_ = "an entry ends before it starts";
        else if (e.first_lba < first_usable_ || e.last_lba > last_usable_)
            damaged_ = "an entry lies outside the usable area";
        else if (i > 0 && e.first_lba <= entries_[i - 1].last_lba)
            damaged_ = "entries overlap";
    }
    if (!damaged_.empty()) Log(LogModule::Gpt, "Gpt table read only: %s", damaged_.c_str());
    changed_ = false;
    return Common::Error();
}

void GptPartitions::Initialize() {
    const uint32_t ss = disk_->SectorSize();
    const uint64_t n = ss ? 16384 / ss : 0;
    header_ = Header();
    std::memcpy(header_.signature, kSignature, 8);
    header_.revision = kRevision;
    header_.header_size = kHeaderBytes;
    header_.my_lba = 1;
    header_.alternate_lba = start_ + length_ - 1;
    header_.first_usable = n + 2;
    header_.last_usable = header_.alternate_lba - n - 1;
    header_.disk_guid = NewGuid();
    header_.entry_lba = header_.my_lba + 1;
    header_.entry_count = kNewEntryCount;
    header_.entry_size = kEntryBytes;
    first_usable_ = header_.first_usable;
    last_usable_ = header_.last_usable;
    entries_.clear();
    changed_ = true;
    from_alternate_ = false;
    both_whole_ = true;
    damaged_.clear();
}

void GptPartitions::RequireEditable() const {
    if (!damaged_.empty()) Fail(COMMON_HERE, Err::GptEntriesDamaged);
}

std::vector<GptEntry> GptPartitions::GetLayout() const {
    std::vector<GptEntry> out;
    uint64_t position = first_usable_;
    for (const GptEntry& e : entries_) {
        if (position < e.first_lba) {
            GptEntry f;
            f.first_lba = position;
            f.last_lba = e.first_lba - 1;
            out.push_back(f);
        }
        out.push_back(e);
        position = std::max(position, e.last_lba + 1);
    }
    if (position < last_usable_) {
        GptEntry f;
        f.first_lba = position;
        f.last_lba = last_usable_;
        f.SetName(u"Free space");
        out.push_back(f);
    }
    return out;
}

void GptPartitions::InsertEntry(const GptEntry& e) {
    RequireEditable();
    // An entry outside the usable area would overwrite a copy of the table;
    // one of no sectors or with a zero type would vanish on the next read.
    if (e.last_lba < e.first_lba || e.type.IsZero()) Fail(COMMON_HERE, Err::GptEmptyEntry);
    if (e.first_lba < first_usable_ || e.last_lba > last_usable_)
        Fail(COMMON_HERE, Err::GptOverlap);
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const GptEntry& x) { return x.last_lba >= e.first_lba; });
    if (it != entries_.end() && e.last_lba >= it->first_lba) Fail(COMMON_HERE, Err::GptOverlap);
    // The other partitions keep their numbers; a new one takes the lowest
    // free number.
    std::vector<bool> taken(header_.entry_count, false);
    for (const GptEntry& x : entries_)
        if (x.slot < taken.size()) taken[x.slot] = true;
    GptEntry placed = e;
    if (placed.slot >= taken.size() || taken[placed.slot]) {
        const auto free = std::find(taken.begin(), taken.end(), false);
        if (free == taken.end()) Fail(COMMON_HERE, Err::GptTableFull);
        placed.slot = uint32_t(free - taken.begin());
    }
    entries_.insert(it, placed);
    changed_ = true;
}

Guid GptPartitions::AddEntry(uint64_t start, uint64_t size, const Guid& type,
                             const std::u16string& name) {
    RequireEditable();
    if (entries_.size() >= header_.entry_count) Fail(COMMON_HERE, Err::GptTableFull);
    if (size == 0 || start + size - 1 < start) Fail(COMMON_HERE, Err::GptEmptyEntry);
    GptEntry e;
    e.type = type;
    e.unique = NewGuid();
    e.first_lba = start;
    e.last_lba = start + size - 1;
    e.SetName(name);
    InsertEntry(e);
    return e.unique;
}

GptEntry& GptPartitions::Find(const Guid& unique) {
    for (GptEntry& e : entries_)
        if (e.unique == unique) return e;
    Fail(COMMON_HERE, Err::NoSuchPortion);
}

void GptPartitions::RemoveEntry(const Guid& unique) {
    RequireEditable();
    GptEntry& e = Find(unique);
    if (e.attributes & 1) Fail(COMMON_HERE, Err::GptHardwarePart);
    entries_.erase(entries_.begin() + (&e - entries_.data()));
    changed_ = true;
}

void GptPartitions::MoveEntry(const Guid& unique, uint64_t start, uint64_t size) {
    RequireEditable();
    if (size == 0 || start + size - 1 < start) Fail(COMMON_HERE, Err::GptEmptyEntry);
    GptEntry moved = Find(unique);
    moved.first_lba = start;
    moved.last_lba = start + size - 1;
    std::unique_ptr<GptPartitions> copy = Clone();
    copy->RemoveEntry(unique);
    copy->InsertEntry(moved);
    entries_ = copy->entries_;
    changed_ = true;
}

void GptPartitions::SetType(const Guid& unique, const Guid& type) {
    RequireEditable();
    if (type.IsZero()) Fail(COMMON_HERE, Err::GptEmptyEntry);
    Find(unique).type = type;
    changed_ = true;
}

void GptPartitions::SetHardwarePart(const Guid& unique, bool flag) {
    RequireEditable();
    GptEntry& e = Find(unique);
    e.attributes = flag ? (e.attributes | 1) : (e.attributes & ~uint64_t(1));
    changed_ = true;
}

void GptPartitions::SetName(const Guid& unique, const std::u16string& name) {
    RequireEditable();
    Find(unique).SetName(name);
    changed_ = true;
}

std::vector<uint8_t> GptPartitions::ArrayBytes() const {
    const uint32_t ss = disk_->SectorSize();
    const uint64_t bytes = header_.ArrayBytes();
    std::vector<uint8_t> out(size_t(ArraySectors(bytes, ss) * ss), 0);
    for (const GptEntry& e : entries_)
        if (e.slot < header_.entry_count) e.Encode(out.data() + size_t(e.slot) * kEntryBytes);
    return out;
}

std::vector<uint8_t> GptPartitions::HeaderSector(const Header& h) const {
    std::vector<uint8_t> out(disk_->SectorSize(), 0);
    h.Encode(out.data());
    return out;
}

void GptPartitions::WriteSectors(uint64_t lba, const std::vector<uint8_t>& bytes) {
    const uint32_t ss = disk_->SectorSize();
    AlignedBuffer buf(bytes.size(), ss);
    std::memcpy(buf.Data(), bytes.data(), bytes.size());
    if (Common::Error e = disk_->Write(lba, buf.Data(), bytes.size() / ss)) {
        Common::Error err(COMMON_HERE, Err::GptWriteFailed);
        err.Chain(e);
        throw Error(err);
    }
}

void GptPartitions::Flush() {
    if (!changed_) return;
    if (entries_.size() > header_.entry_count) Fail(COMMON_HERE, Err::GptTableFull);
    const std::vector<uint8_t> array = ArrayBytes();
    header_.entries_crc = Crc32(array.data(), size_t(header_.ArrayBytes()));
    header_.header_crc = header_.ComputeCrc();
    Header alt = header_;
    std::swap(alt.my_lba, alt.alternate_lba);
    alt.entry_lba = alt.my_lba - array.size() / disk_->SectorSize();
    alt.header_crc = alt.ComputeCrc();

    // Each copy's array before its header, and the primary copy whole
    // before the alternate is touched: whichever write fails, one copy,
    // old or new, is whole on the disk, and a reader takes the primary
    // when it is.
    WriteSectors(header_.entry_lba, array);
    WriteSectors(header_.my_lba, HeaderSector(header_));
    WriteSectors(alt.entry_lba, array);
    WriteSectors(alt.my_lba, HeaderSector(alt));
    changed_ = false;
}

std::unique_ptr<GptPartitions> GptPartitions::Clone() const {
    return std::make_unique<GptPartitions>(*this);
}

std::vector<uint64_t> GptPartitions::StoreSectors() const {
    const uint64_t k = ArraySectors(header_.ArrayBytes(), disk_->SectorSize());
    std::vector<uint64_t> out;
    // Each header and its whole array: k + 1 sectors a side.
    for (uint64_t i = 0; i <= k; ++i) {
        out.push_back(header_.my_lba + i);
        out.push_back(header_.alternate_lba - i);
    }
    return out;
}

void GptPartitionsRemover::Flush() {
    const std::vector<uint8_t> zero(disk_->SectorSize(), 0);
    WriteSectors(header_.my_lba, zero);
    WriteSectors(header_.alternate_lba, zero);
}

std::unique_ptr<GptPartitions> GptPartitionsRemover::Clone() const {
    return std::make_unique<GptPartitionsRemover>(*this);
}

}  // namespace Fdisk::Gpt

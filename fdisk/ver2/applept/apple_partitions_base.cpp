/*
 * Loads, creates and writes an Apple partition map, and holds the state its editing variants
 * share. Load reads the descriptor first, because reading the entries depends on its block size.
 * Edits go through the variant's Find or Add and set a changed flag; Write then asks the variant
 * for its Entries, writes them from sector 1 on and clears the flag. Reading answers errors as
 * values, while edits and Write throw them.
 */
#include "fdisk/ver2/applept/apple_partitions_base.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "fdisk/ver2/applept/errors.h"
#include "fdisk/ver2/buffers.h"
#include "processor/byte_order.h"

using namespace Processor::Bytes;

namespace Fdisk::ApplePT {

namespace {

constexpr uint32_t kMapStatus = 3;
constexpr uint32_t kFreeStatus = 0x33;
// Smallest sector that holds a map entry; the descriptor's block size is a
// 16-bit field.
constexpr uint32_t kMinSector = 512;
constexpr uint32_t kMaxSector = 0xFFFF;

void Clear(AlignedBuffer& buf) {
    std::memset(buf.Data(), 0, buf.Size());
}

Common::Error Fail(uint64_t location, uint32_t number, const char* text = nullptr) {
    return text ? Common::Error(location, number, text) : Common::Error(location, number);
}

}  // namespace

void Raise(uint64_t location, uint32_t number, const char* text) {
    throw Error(Fail(location, number, text));
}

ApplePartitionsBase::ApplePartitionsBase(SimpleDisk* disk) : disk_(disk) {}

AlignedBuffer ApplePartitionsBase::SectorBuffer(size_t size, bool cleared) {
    // Picks the smallest power of two not below the size, capped at 4096: 512 gives 512, 520 gives
    // 1024 and 65535 gives 4096.
    size_t alignment = 1;
    while (alignment < size && alignment < 4096) alignment <<= 1;
    AlignedBuffer buf(size, alignment);
    if (cleared) Clear(buf);
    return buf;
}

Common::Error ApplePartitionsBase::Repair() {
    return Common::Error();
}

Common::Error ApplePartitionsBase::Load() {
    entries_changed_ = false;
    // ReadEntries appends and takes the front of the list as the map's first entry, so the list
    // must be empty before it runs.
    entries_.clear();
    if (Common::Error e = ReadDescriptor()) return e;
    return ReadEntries();
}

Common::Error ApplePartitionsBase::ReadDescriptor() {
    const uint32_t sector = disk_->SectorSize();
    if (sector < kMinSector || sector > kMaxSector)
        return Fail(COMMON_HERE, Err::OutOfMapRange, "sector size unfit for an Apple map");
    AlignedBuffer buf = SectorBuffer(sector);
    if (Common::Error e = disk_->Read(0, buf.Data(), 1)) return e;
    if (GetBe16(buf.Data()) != kDescriptorSignature) return Fail(COMMON_HERE, Err::NoDescriptor);
    std::memcpy(descriptor_.data(), buf.Data(), kDescriptorSize);
    descriptor_changed_ = false;
    block_size_ = GetBe16(buf.Data() + 2);
    block_count_ = GetBe32(buf.Data() + 4);
    // The fields are already stored when this check fails, so a failed call does not leave the
    // object as it was.
    if (block_size_ < sector) return Fail(COMMON_HERE, Err::BlockSizeTooSmall);
    return Common::Error();
}

Common::Error ApplePartitionsBase::ReadEntries() {
    const uint32_t sector = disk_->SectorSize();
    // ReadEntries can be called on its own, so the sizes are checked again; this also rules out a
    // division by zero below.
    if (block_size_ < sector || sector < kMinSector)
        return Fail(COMMON_HERE, Err::BlockSizeTooSmall);
    AlignedBuffer buf = SectorBuffer(block_size_);
    const uint64_t per_block = block_size_ / sector;

    if (Common::Error e = disk_->Read(1, buf.Data(), per_block)) return e;
    // The first entry announces the length of the map; the counts in later entries are not
    // compared with it.
    entry_count_ = GetBe32(buf.Data() + 4);
    if (GetBe16(buf.Data()) != ApplePartitionEntry::kSignature)
        return Fail(COMMON_HERE, Err::NoEntrySignature);
    entries_.push_back(ApplePartitionEntry::FromBytes(buf.Data()));
    // The map may hold as many entries as its own blocks: the data count
    // of its first entry, but never more blocks than that entry has, or a
    // longer map would be written over the partition behind it.
    const ApplePartitionEntry& first = entries_.front();
    capacity_ = std::min(first.DataCount(), first.BlockCount());
    if (entry_count_ > capacity_)
        return Fail(COMMON_HERE, Err::MapFull, "the map announces more entries than it holds");

    // k is both the entry number and its sector. It has 64 bits so that the loop would end even
    // for a count of 0xFFFFFFFF. An error on the way leaves the entries read so far in the list.
    for (uint64_t k = 2; k <= entry_count_; ++k) {
        if (Common::Error e = disk_->Read(k, buf.Data(), per_block)) return e;
        if (GetBe16(buf.Data()) != ApplePartitionEntry::kSignature)
            return Fail(COMMON_HERE, Err::NoEntrySignature);
        entries_.push_back(ApplePartitionEntry::FromBytes(buf.Data()));
    }
    ordered_ = true;
    // Order means strictly ascending first blocks, so two entries with the same first block make
    // the map unordered.
    for (size_t i = 1; i < entries_.size(); ++i)
        if (entries_[i].FirstBlock() <= entries_[i - 1].FirstBlock()) ordered_ = false;
    if (NeedsRepairAfterRead()) Repair();  // a map that cannot be repaired stays as read
    return Common::Error();
}

void ApplePartitionsBase::Write() {
    const uint32_t sector = disk_->SectorSize();
    if (entries_changed_) {
        // Entries may differ from the stored list, as a variant can add free entries, so it is
        // this list that is checked against the capacity.
        EntryList list = Entries();
        const size_t n = list.size();
        if (n > capacity_) Raise(COMMON_HERE, Err::MapFull);
        AlignedBuffer buf = SectorBuffer(std::max(block_size_, sector));
        for (size_t i = 0; i < n; ++i) {
            // Each entry carries the length of the whole list. When the map shrinks, old entries
            // behind the new end stay on disk but lie beyond the count that ReadEntries follows.
            list[i].SetMapEntries(uint32_t(n));
            Clear(buf);
            list[i].ToBytes(buf.Data());
            if (Common::Error e = disk_->Write(i + 1, buf.Data(), 1)) throw Error(e);
        }
        // Reached only when all sectors were written, so after an error the flag still stands and
        // the next Write repeats the whole list.
        entries_changed_ = false;
        entry_count_ = uint32_t(n);
    }
    if (descriptor_changed_) {
        AlignedBuffer buf = SectorBuffer(sector, true);
        std::memcpy(buf.Data(), descriptor_.data(), kDescriptorSize);
        if (Common::Error e = disk_->Write(0, buf.Data(), 1)) throw Error(e);
        descriptor_changed_ = false;
    }
}

Common::Error ApplePartitionsBase::CreateEmpty() {
    const uint32_t sector = disk_->SectorSize();
    const uint64_t sectors = disk_->SectorCount();
    const uint32_t track = disk_->GetGeometry().sectors_per_track;
    if (sector < kMinSector || sector > kMaxSector)
        return Fail(COMMON_HERE, Err::OutOfMapRange, "sector size unfit for an Apple map");
    // Block numbers are 32-bit: a larger disk would get a wrapped map.
    if (sectors > 0xFFFFFFFFu)
        return Fail(COMMON_HERE, Err::OutOfMapRange, "disk of 2^32 sectors or more");
    // The map's own entry and the free entry behind it must fit.
    if (track < 2) return Fail(COMMON_HERE, Err::MapFull, "a track too short for the map");
    // Block 0, the map's track and at least one free block must fit. With a track of 63 the
    // minimum is 65 sectors, which leaves a free entry of 1 block at 64. The checks all come
    // before the first assignment, so a refusal changes nothing.
    if (sectors < uint64_t(track) + 2)
        return Fail(COMMON_HERE, Err::OutOfMapRange, "disk too small for an Apple map");
    const uint32_t n = uint32_t(sectors);

    descriptor_.fill(0);
    PutBe16(descriptor_.data(), kDescriptorSignature);
    PutBe16(descriptor_.data() + 2, uint16_t(sector));
    PutBe32(descriptor_.data() + 4, n);
    block_size_ = sector;
    block_count_ = n;
    entries_.clear();
    entries_.push_back(MakeEntry(1, track, kMapStatus, ApplePartitionType::PartitionMap, "Apple"));
    entries_.push_back(
        MakeEntry(track + 1, n - track - 1, kFreeStatus, ApplePartitionType::Free, ""));
    // One entry per sector: a track of 63 sectors gives a map of at most 63 entries.
    capacity_ = track;
    entry_count_ = 2;
    ordered_ = true;
    entries_changed_ = true;
    descriptor_changed_ = true;
    return Common::Error();
}

// The block size, block count and changed flag move while the descriptor bytes stay, so both
// objects should hold equal descriptors, as an object and its clone do.
void ApplePartitionsBase::Swap(ApplePartitionsBase& other) {
    std::swap(entries_, other.entries_);
    std::swap(block_size_, other.block_size_);
    std::swap(block_count_, other.block_count_);
    std::swap(capacity_, other.capacity_);
    std::swap(ordered_, other.ordered_);
    std::swap(entries_changed_, other.entries_changed_);
    std::swap(descriptor_changed_, other.descriptor_changed_);
    std::swap(disk_, other.disk_);
    std::swap(entry_count_, other.entry_count_);
}

void ApplePartitionsBase::SetType(uint64_t first_block, const ApplePartitionType& type) {
    // Find raises for an unknown block, so the flag is set only after a real change.
    Find(first_block).SetType(type);
    entries_changed_ = true;
}

void ApplePartitionsBase::SetName(uint64_t first_block, std::string_view name) {
    Find(first_block).SetName(name);
    entries_changed_ = true;
}

void ApplePartitionsBase::SetStatus(uint64_t first_block, uint32_t status) {
    Find(first_block).SetStatus(status);
    entries_changed_ = true;
}

void ApplePartitionsBase::AddEntry(uint64_t first_block, uint64_t count, uint32_t status,
                                   const ApplePartitionType& type, std::string_view name) {
    // Checked before the casts below, which would turn a first block of 0x100000001 into 1.
    if ((first_block >> 32) || (count >> 32))
        Raise(COMMON_HERE, Err::OutOfMapRange, "block range beyond 32 bits");
    Add(MakeEntry(uint32_t(first_block), uint32_t(count), status, type, name));
}

void ApplePartitionsBase::KeepMapEntry(size_t index) const {
    // Both conditions count: a first entry of another type may be edited, and so may a map-typed
    // entry at a later index.
    if (index == 0 && !entries_.empty() && entries_[0].Type() == ApplePartitionType::PartitionMap)
        Raise(COMMON_HERE, Err::NotSupported, "the map's own entry stays where it is");
}

}  // namespace Fdisk::ApplePT

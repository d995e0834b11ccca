/*
 * Edits a map stored as a list of entries sorted by first block, with free space derived from the
 * gaps each time the map is listed. Lookups use binary search, so the list must stay sorted:
 * Repair establishes the order after a read and Add inserts at the matching place. A move is tried
 * on a clone and taken over only when it succeeds.
 */
#include "fdisk/ver2/applept/apple_partitions.h"

#include <algorithm>

#include "fdisk/ver2/applept/errors.h"

namespace Fdisk::ApplePT {

namespace {

EntryList::const_iterator FirstNotBelow(const EntryList& list, uint64_t first_block) {
    return std::lower_bound(
        list.begin(), list.end(), first_block,
        [](const ApplePartitionEntry& e, uint64_t b) { return e.FirstBlock() < b; });
}

}  // namespace

std::unique_ptr<ApplePartitionsBase> ApplePartitions::Clone() const {
    return std::make_unique<ApplePartitions>(*this);
}

EntryList ApplePartitions::Entries() const {
    EntryList list;
    // Block 0 belongs to the descriptor, so listing starts at 1. In a map of 1000 blocks with
    // entries 1-63 and 100-149, the gaps listed are 36 blocks at 64 and 850 at 150.
    uint64_t at = 1;
    for (const ApplePartitionEntry& e : entries_) {
        if (e.IsFree()) continue;  // a fresh map's free entry: listed as a gap
        if (e.FirstBlock() > at) AddFreeEntry(list, uint32_t(at), uint32_t(e.FirstBlock() - at));
        list.push_back(e);
        at = std::max(at, e.End());
    }
    if (at < block_count_) AddFreeEntry(list, uint32_t(at), uint32_t(block_count_ - at));
    return list;
}

void ApplePartitions::Add(const ApplePartitionEntry& e) {
    // An entry placed in the middle of a gap lengthens the listing by two: itself and a second
    // gap. With capacity 63, a listing of 61 may thus grow to 63, while one of 62 is refused.
    if (Entries().size() + 1 >= capacity_) Raise(COMMON_HERE, Err::MapFull);
    const uint64_t s = e.FirstBlock();
    const uint64_t l = e.BlockCount();
    if (l == 0 || s == 0 || s + l > block_count_)
        Raise(COMMON_HERE, Err::OutOfMapRange, "range outside the map's blocks");
    // Two entries over the same blocks would let two partitions write over
    // each other.
    for (const ApplePartitionEntry& other : entries_)
        if (!other.IsFree() && other.Overlaps(s, l)) Raise(COMMON_HERE, Err::RangeClaimedTwice);
    auto at = FirstNotBelow(entries_, s);
    entries_.insert(at, e);
    entries_changed_ = true;
}

ApplePartitionEntry& ApplePartitions::Find(uint64_t first_block) {
    if (first_block >> 32) Raise(COMMON_HERE, Err::NoSuchEntry);
    auto at = FirstNotBelow(entries_, first_block);
    if (at == entries_.end() || at->FirstBlock() != first_block)
        Raise(COMMON_HERE, Err::NoSuchEntry);
    // The reference lasts until the list is next changed, and its first block must not be altered
    // through it, or the sort order breaks.
    return entries_[size_t(at - entries_.begin())];
}

void ApplePartitions::Delete(uint64_t first_block) {
    ApplePartitionEntry& e = Find(first_block);
    const size_t index = size_t(&e - entries_.data());
    KeepMapEntry(index);
    entries_.erase(entries_.begin() + ptrdiff_t(index));
    entries_changed_ = true;
}

void ApplePartitions::ChangeLocation(uint64_t first_block, uint64_t ns, uint64_t nl) {
    if ((ns >> 32) || (nl >> 32)) Raise(COMMON_HERE, Err::NoFreeSpace);
    ApplePartitionEntry moved = Find(first_block);
    moved.Relocate(uint32_t(ns), uint32_t(nl));
    std::unique_ptr<ApplePartitionsBase> work = Clone();
    // Deleting first keeps the old range from colliding with the new one. Any refusal leaves this
    // object unchanged, since only the clone was edited.
    work->Delete(first_block);
    work->Add(moved);
    Swap(*work);
}

void ApplePartitions::SetNumberInOrder(uint64_t, int64_t) {
    Raise(COMMON_HERE, Err::NotSupported);
}

Common::Error ApplePartitions::Repair() {
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [](const ApplePartitionEntry& e) { return e.IsFree(); }),
                   entries_.end());
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const ApplePartitionEntry& a, const ApplePartitionEntry& b) {
                         return a.FirstBlock() < b.FirstBlock();
                     });
    // In a sorted list, checking neighbours is enough: if any two entries overlap, some adjacent
    // pair does too.
    for (size_t i = 1; i < entries_.size(); ++i)
        if (entries_[i].FirstBlock() < entries_[i - 1].End())
            return Common::Error(COMMON_HERE, Err::RangeClaimedTwice);
    return Common::Error();
}

}  // namespace Fdisk::ApplePT

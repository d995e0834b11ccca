// The map variant the driver edits with: entries are changed in place, in
// map order, and free space is what the free entries on the disk say it is.
// A range is allocated by splitting exactly one free entry that contains it.
#pragma once

#include "fdisk/ver2/applept/apple_partitions_base.h"

namespace Fdisk::ApplePT {

class ApplePartitionsSafe : public ApplePartitionsBase {
public:
    using ApplePartitionsBase::ApplePartitionsBase;

    EntryList Entries() const override { return entries_; }
    void Add(const ApplePartitionEntry& entry) override;
    void Delete(uint64_t first_block) override;
    void ChangeLocation(uint64_t first_block, uint64_t new_first, uint64_t new_count) override;
    void SetNumberInOrder(uint64_t first_block, int64_t position) override;
    std::unique_ptr<ApplePartitionsBase> Clone() const override;
    ApplePartitionEntry& Find(uint64_t first_block) override;

private:
    size_t IndexOf(uint64_t first_block) const;
    // Raises Err::RangeClaimedTwice when an entry other than the one at
    // index `except` overlaps the range.
    void RefuseOverlap(const EntryList& list, size_t except, uint64_t first, uint64_t count) const;
    // Raises Err::MapFull when a list of that many entries would not fit.
    void RefuseFull(size_t entries) const;
};

}  // namespace Fdisk::ApplePT

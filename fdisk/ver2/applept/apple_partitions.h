// The map variant that keeps only allocated entries, sorted by first block,
// and fills the gaps with free entries when the map is listed.
#pragma once

#include "fdisk/ver2/applept/apple_partitions_base.h"

namespace Fdisk::ApplePT {

class ApplePartitions : public ApplePartitionsBase {
public:
    using ApplePartitionsBase::ApplePartitionsBase;

    EntryList Entries() const override;
    void Add(const ApplePartitionEntry& entry) override;
    void Delete(uint64_t first_block) override;
    void ChangeLocation(uint64_t first_block, uint64_t new_first, uint64_t new_count) override;
    // Positions follow from the sort order: not supported.
    void SetNumberInOrder(uint64_t first_block, int64_t position) override;
    std::unique_ptr<ApplePartitionsBase> Clone() const override;
    ApplePartitionEntry& Find(uint64_t first_block) override;
    // Drops the free entries and sorts; answers Err::RangeClaimedTwice when
    // entries overlap.
    Common::Error Repair() override;

protected:
    // The stored list never holds free entries, so every map read is
    // repaired, ordered or not.
    bool NeedsRepairAfterRead() const override { return true; }
};

}  // namespace Fdisk::ApplePT

// The map variant of a disk whose Apple map is being removed: every edit is
// refused, and Write destroys the descriptor and the first map entry so that
// the disk no longer reads as an Apple disk. It wipes once: a later Write
// leaves alone whatever has been laid on the disk since.
#pragma once

#include "fdisk/ver2/applept/apple_partitions_base.h"

namespace Fdisk::ApplePT {

class ApplePartitionsRemover : public ApplePartitionsBase {
public:
    explicit ApplePartitionsRemover(SimpleDisk* disk);

    EntryList Entries() const override { return EntryList(); }
    void Write() override;
    void Add(const ApplePartitionEntry& entry) override;
    void Delete(uint64_t first_block) override;
    void ChangeLocation(uint64_t first_block, uint64_t new_first, uint64_t new_count) override;
    void SetNumberInOrder(uint64_t first_block, int64_t position) override;
    std::unique_ptr<ApplePartitionsBase> Clone() const override;
    ApplePartitionEntry& Find(uint64_t first_block) override;

    // Zeroes sectors 0 and 1; raises Error with the first I/O error.
    void Wipe();
    bool WipePending() const { return entries_changed_; }
};

}  // namespace Fdisk::ApplePT

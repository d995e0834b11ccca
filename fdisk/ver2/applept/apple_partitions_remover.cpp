/*
 * Stands in for a map that is to be removed: it lists no entries, raises an error for each edit of
 * the list, and overwrites the map's first sectors on Write. The inherited entries-changed flag
 * tells whether that is still to be done.
 */
#include "fdisk/ver2/applept/apple_partitions_remover.h"

#include "fdisk/ver2/applept/errors.h"

namespace Fdisk::ApplePT {

// The pending wipe is carried by the entries-changed flag.
ApplePartitionsRemover::ApplePartitionsRemover(SimpleDisk* disk) : ApplePartitionsBase(disk) {
    entries_changed_ = true;
}

std::unique_ptr<ApplePartitionsBase> ApplePartitionsRemover::Clone() const {
    // The copy takes over the flag, so a clone made before Write has a wipe of its own pending.
    return std::make_unique<ApplePartitionsRemover>(*this);
}

void ApplePartitionsRemover::Write() {
    if (!entries_changed_) return;
    Wipe();
    // Skipped when Wipe throws, so a failed wipe stays pending and can be tried again.
    entries_changed_ = false;
}

void ApplePartitionsRemover::Wipe() {
    AlignedBuffer buf = SectorBuffer(disk_->SectorSize(), true);
    for (uint64_t sector : {0, 1})
        if (Common::Error e = disk_->Write(sector, buf.Data(), 1)) throw Error(e);
}

void ApplePartitionsRemover::Add(const ApplePartitionEntry&) {
    Raise(COMMON_HERE, Err::RemoverAdd);
}
void ApplePartitionsRemover::Delete(uint64_t) {
    Raise(COMMON_HERE, Err::NoSuchEntry);
}
void ApplePartitionsRemover::ChangeLocation(uint64_t, uint64_t, uint64_t) {
    Raise(COMMON_HERE, Err::NoSuchEntry);
}
void ApplePartitionsRemover::SetNumberInOrder(uint64_t, int64_t) {
    Raise(COMMON_HERE, Err::NoSuchEntry);
}
ApplePartitionEntry& ApplePartitionsRemover::Find(uint64_t) {
    Raise(COMMON_HERE, Err::NoSuchEntry);
}

}  // namespace Fdisk::ApplePT

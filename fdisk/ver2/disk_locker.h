// The disks under a portion, locked for the length of an operation: one
// disk for a partition, the members for a software-RAID array, every
// present disk of the group for a dynamic volume. A lock that one disk
// refuses is undone on the disks locked before it.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "fdisk/ver2/location.h"
#include "fdisk/ver2/portion.h"
#include "fdisk/ver2/ps_driver.h"

namespace Fdisk {

// Group id to the ids of the group's member disks that are not missing.
using DiskGroupTable = std::map<uint32_t, std::list<uint32_t>>;
// The dynamic-disk driver lives above the core: its library registers how
// the group table of one of its drivers is read. The reader gives none for
// a driver of another scheme. Gives the reader held before.
using DiskGroupReader = std::function<std::optional<DiskGroupTable>(PSDriver&)>;
DiskGroupReader SetDiskGroupReader(DiskGroupReader reader);

namespace Utility {

// Finds the disk group of the dynamic-disk driver that holds a dynamic
// volume's disks: the first group holding any disk of the volume's extents
// (a disk is a member of one group only), or, for a location without
// extents, the first group with a present disk.
class LdmDiskGroupSeeker final : public PSDriverVisitor, public LocationVisitor {
public:
    LdmDiskGroupSeeker(PSDriver& driver, const PSPortion& portion);

    using LocationVisitor::Visit;
    using PSDriverVisitor::Visit;
    void Visit(LdmLocation& location) override;

    // The group's disks, ascending; empty when no group was found.
    std::vector<uint32_t> GetDiskIds() const { return group_disks_; }
    bool Found() const { return found_; }
    const std::vector<uint32_t>& LocationDisks() const { return location_disks_; }

private:
    std::vector<uint32_t> location_disks_;
    std::vector<uint32_t> group_disks_;
    bool found_ = false;
};

class DiskLocker {
public:
    class Impl;

    // Every portion of the list, searched in every layer; the disks of all
    // of them are locked.
    DiskLocker(uint32_t stage_id, uint32_t computer_id, const std::vector<uint32_t>& portion_ids);
    // One portion of the head layer.
    DiskLocker(uint32_t stage_id, uint32_t computer_id, uint32_t portion_id);
    DiskLocker(const DiskLocker&) = delete;
    DiskLocker& operator=(const DiskLocker&) = delete;
    // Does not unlock.
    virtual ~DiskLocker();

    // Locks in list order; the first refusal is the result after the disks
    // locked before it were unlocked again (a failing unlock is thrown). A
    // dynamic volume whose group is not found is NoDiskGroup, nothing locked.
    Common::Error Lock();
    // Unlocks every disk, also after one refused: the first refusal is the
    // result (a disk left locked must not keep the others locked too).
    Common::Error Unlock();
    // The disks to lock, each once, in the order found.
    const std::vector<uint32_t>& DiskIds() const;

private:
    std::unique_ptr<Impl> impl_;
};

Common::Error LockDisks(uint32_t stage_id, uint32_t computer_id, uint32_t portion_id);
Common::Error LockDisks(uint32_t stage_id, uint32_t computer_id,
                        const std::vector<uint32_t>& portion_ids);
Common::Error UnlockDisks(uint32_t stage_id, uint32_t computer_id, uint32_t portion_id);
Common::Error UnlockDisks(uint32_t stage_id, uint32_t computer_id,
                          const std::vector<uint32_t>& portion_ids);

}  // namespace Utility
}  // namespace Fdisk

// The column I/O of a plex: a column is the concatenation of its sub-disk
// extents, in the order they were added, and a request walks them down to
// the member disks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "fdisk/ver2/dm/dm_io.h"
#include "fdisk/ver2/dm/dm_message.h"
#include "storage/simple_disk.h"

namespace Fdisk::DM {

// Member disks by id. The device mapper's creator owns the disks and keeps
// them alive while the device mapper lives.
using DiskMap = std::map<uint32_t, SimpleDisk*>;
// All extents of a plex, sorted by column; one column's records stay in the
// order they were added.
using SubDiskRecords = std::vector<SubDiskRecord>;

class SubIO : public DeviceMapperIO {
public:
    explicit SubIO(const ObserverList* observers) : observers_(observers) {}
    // Sectors in the column.
    virtual uint64_t Length() const = 0;

protected:
    const ObserverList* observers_;
};

class SubDiskUnion final : public SubIO {
public:
    SubDiskUnion(SubDiskRecords* records, const DiskMap* disks, uint32_t column,
                 const ObserverList* observers)
        : SubIO(observers), records_(records), disks_(disks), column_(column) {}

    // Before any disk I/O: a request past the column's end is BeyondColumn.
    // Then per extent: a failed extent is SubDiskFailed at once; a disk not
    // in the map is ObjectNotFound; a failing disk I/O marks the extent
    // failed, tells the observers (once per extent) and is SubDiskFailed.
    Common::Error IoOp(int op, uint64_t offset, void* buffer, uint64_t count) override;
    uint64_t Length() const override;
    uint32_t Column() const { return column_; }

private:
    SubDiskRecords* records_;
    const DiskMap* disks_;
    uint32_t column_;
};

}  // namespace Fdisk::DM

namespace Fdisk::DM {
// The columns of a plex by column number, owned by the plex.
using Columns = std::map<uint32_t, std::unique_ptr<SubIO>>;
}  // namespace Fdisk::DM

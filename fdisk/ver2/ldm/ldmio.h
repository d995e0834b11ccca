// The sector devices of dynamic volumes. A simple volume of one extent is a
// window on its disk; every other volume is a device-mapper volume built
// from its extents (one plex per plex index, extents of a column in column
// order), to which every request is handed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "fdisk/ver2/dm/device_mapper.h"
#include "fdisk/ver2/ldm/ldm_lower_layer.h"
#include "fdisk/ver2/ldm/ldm_model.h"
#include "fdisk/ver2/ldm_location.h"
#include "fdisk/ver2/refs.h"
#include "storage/simple_disk.h"

namespace Fdisk {

namespace Ldm {

// The disk of the computer with the given id, or none when the computer
// does not know it.
using FindDiskFn = std::function<Disk*(uint32_t disk_id)>;

// The volume's extents from its layout, under ordinals from 0. Fails as
// the layout query does; the extents are then not to be used.
Common::Error VolumeExtents(const LdmDiskGroup& group, const LdmRecord& volume, LdmExtentMap& out);

}  // namespace Ldm

namespace DM {

class LdmSimpleDisk final : public SimpleDisk {
public:
    // Disks are taken from the missing-disk map when it holds their id,
    // else found through find; an id neither knows throws ObjectNotFound.
    // A plex index that never changes from 0 leaves the extents without a
    // plex, which throws DM::Error NoSuchPlex. The disks must outlive the
    // device.
    LdmSimpleDisk(const LdmExtentMap& extents, uint32_t layout, uint64_t volume_size,
                  uint64_t stripe_size, const Ldm::FindDiskFn& find, const Ldm::DiskMap& missing);

    // Past the volume's end is BeyondDevice and reaches no disk. A volume
    // that has no I/O (a layout outside 1..8, a stripe size its plexes
    // cannot take, a column whose extents leave gaps) answers 0x100FAD.
    Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override;

    // None when the volume has no I/O.
    PlextorIO* GetIO() const { return io_; }
    DeviceMapper* Mapper() const { return mapper_.get(); }
    // Why the volume has no I/O; empty when it has.
    const std::string& NoIoReason() const { return no_io_; }

private:
    SharedPtr<DeviceMapper> mapper_;
    PlextorIO* io_ = nullptr;
    std::string no_io_;
};

}  // namespace DM

namespace Ldm {

// The sector device of a volume: a window on the disk for layout 1 (none
// when its disk is neither found nor a placeholder), an LdmSimpleDisk for
// the others. Throws what LdmSimpleDisk throws.
SharedPtr<SimpleDisk> MakeVolumeDevice(const LdmExtentMap& extents, uint32_t layout,
                                       uint64_t volume_size, uint64_t stripe_size,
                                       const FindDiskFn& find, const DiskMap& missing);

}  // namespace Ldm

}  // namespace Fdisk

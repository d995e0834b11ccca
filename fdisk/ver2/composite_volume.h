// A dynamic volume of several extents handed to the older disk model: a
// flat, self-contained description of its plexes and extents, from which
// the older model's volume handler has a device-mapper volume built and
// wrapped as an older-model disk.
//
// Description (little-endian, no padding):
//   0  u32  total length: 32 + 24 x plexes + 36 x extents
//   4  u64  volume size in sectors
//   12 u32  plex count
//   16 16 bytes  volume GUID
//   32 plexes, each a 24-byte header {u32 type, u32 layout, u32 extent
//      count, u32 column count, u64 stripe size} followed by its 36-byte
//      extents {u32 column, u32 disk id, u64 disk identity, u64 start,
//      u64 size, u32 present}.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "fdisk/ver2/dm/device_mapper.h"
#include "fdisk/ver2/ldm_location.h"
#include "fdisk/ver2/refs.h"
#include "storage/stddisk.h"
#include "storage/vol_handler.h"

namespace Fdisk {

namespace Composite {

inline constexpr uint32_t kHeaderSize = 32;
inline constexpr uint32_t kPlexHeaderSize = 24;
inline constexpr uint32_t kExtentSize = 36;
inline constexpr uint32_t kMissingDisk = 0xFFFFFFFF;

// How the older disks are found: by device key, and by identity.
struct OlderDisks {
    std::function<stddisk*(uint32_t key)> by_key;
    std::function<stddisk*(uint64_t identity)> by_identity;
};
// The older model's own lookups over every disk of the machine.
OlderDisks MachineDisks();
// The given disks first (those a computer was built from), then the
// machine's.
OlderDisks ListedDisks(std::vector<stddisk*> disks);

// One extent as a description holds it.
struct Extent {
    uint32_t column = 0;
    uint32_t disk_id = 0;
    uint64_t identity = 0;
    uint64_t start = 0;
    uint64_t size = 0;
    uint32_t present = 0;
};
struct Plex {
    uint32_t type = 0;
    uint32_t layout = 0;
    uint32_t column_count = 0;
    uint64_t stripe_size = 0;
    std::vector<Extent> extents;
};
struct Description {
    uint64_t size = 0;
    Guid guid;
    std::vector<Plex> plexes;
};

// Reads a block; a length word, count or size that does not match the
// block is thrown as Fdisk::Error BeyondDevice.
Description Parse(const std::vector<uint8_t>& block);
std::vector<uint8_t> Serialize(const Description& d);

}  // namespace Composite

// The description of a dynamic volume. An extent on a missing disk, or on
// a disk the older model does not know, is written as not present.
std::vector<uint8_t> MakeCompositeDescription(
    const LdmLocation& location, const Composite::OlderDisks& disks = Composite::MachineDisks());

// The device mapper of a description. Each extent's disk is found again by
// its identity (else by its key) and its key is written back into the
// block; an extent whose disk is not found becomes a missing, not present
// one.
SharedPtr<DM::DeviceMapper> BuildCompositeDeviceMapper(
    std::vector<uint8_t>& block, const Composite::OlderDisks& disks = Composite::MachineDisks());

}  // namespace Fdisk

namespace CompositeVolumeFactory {

// An older-model disk whose sectors are the device mapper's volume.
class DMStdDisk final : public stddisk {
public:
    DMStdDisk(Fdisk::SharedPtr<Fdisk::DM::DeviceMapper> mapper, uint64_t size,
              uint32_t sector_size);
    ~DMStdDisk() override;
    Common::Error raw_io(int kind, uint64_t first, void* buffer, uint64_t count) override;

private:
    Fdisk::SharedPtr<Fdisk::DM::DeviceMapper> mapper_;
};

}  // namespace CompositeVolumeFactory

namespace Fdisk {

SharedPtr<CompositeVolumeFactory::DMStdDisk> MakeCompositeDisk(SharedPtr<DM::DeviceMapper> mapper,
                                                               uint64_t size, uint32_t sector_size);

// What the older model's handler opens for a dynamic volume of several
// extents: it builds the volume from the description when it is opened
// and keeps it alive as long as the source lives.
class CompositeVolumeSource final : public dynamic_volume_source {
public:
    CompositeVolumeSource(std::vector<uint8_t> description, Processor::String name,
                          Composite::OlderDisks disks = Composite::MachineDisks());
    Fdisk::SimpleDisk* open_plex_disk(uint64_t* size) override;
    Processor::String volume_name() const override { return name_; }
    const std::vector<uint8_t>& Description() const { return description_; }

private:
    std::vector<uint8_t> description_;
    Processor::String name_;
    Composite::OlderDisks disks_;
    SharedPtr<CompositeVolumeFactory::DMStdDisk> disk_;
};

}  // namespace Fdisk

// Arrays laid on image files for the MD driver's tests: every member is a
// partition at sector 2048 of a disk image of its own, with its superblock
// at its place and the array's data laid out over the members' data areas
// the way the published RAID levels place it, computed here.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "fdisk/ver2/guid.h"
#include "fdisk/ver2/md/md_super.h"
#include "fdisk/ver2/md/tests/member_builder.h"
#include "fdisk/ver2/portion.h"
#include "testkit/image_disk.h"

namespace TestSupport {

constexpr uint64_t kPartStart = 2048;
constexpr uint32_t kChunkSectors = 128;
// The driver that owns the partitions handed to the MD driver.
constexpr uint32_t kPartitionDriver = 77;

// Where sector s of an array lies: member (position) and sector of its data
// area; parity chunks are not data.
struct Place {
    uint32_t position;
    uint64_t sector;
};
Place PlaceOf(int32_t level, uint32_t layout, uint32_t disks, uint64_t s);
// The parity position of a RAID-4/5 stripe.
uint32_t ParityPosition(int32_t level, uint32_t layout, uint32_t disks, uint64_t stripe);

// Sector s of an array's contents.
void FillSector(uint64_t s, uint32_t seed, uint8_t* out);

struct ArrayShape {
    const MDVersion* version;
    int32_t level;
    uint32_t disks;
    uint32_t layout = 0;
    uint64_t member_sectors = 8192;  // of each member partition
    uint32_t seed = 1;
    uint8_t uuid_tag = 0;  // tells arrays apart
};

struct LaidMember {
    std::unique_ptr<ImageDisk> disk;
    uint32_t disk_id = 0;
    Fdisk::MD::MDArrayDescription description;
};

class LaidArray {
public:
    LaidArray(const TempDir& dir, const ArrayShape& shape, uint32_t first_disk_id);

    // The member at that position as a partition portion of the given type.
    Fdisk::PSPortion Portion(uint32_t position, uint32_t type = 0xFD) const;
    // The same on GPT with the given type GUID.
    Fdisk::PSPortion GptPortion(uint32_t position, const Fdisk::Guid& type) const;
    // Rewrites a member's superblock after changing its description.
    void Relay(uint32_t position);
    // Overwrites a member's whole data area with other bytes.
    void Scribble(uint32_t position);

    uint64_t ArraySize() const { return size_; }
    uint64_t DataSize() const { return used_; }
    const ArrayShape& Shape() const { return shape_; }
    LaidMember& Member(uint32_t position) { return members_.at(position); }
    ImageDisk& Disk(uint32_t position) { return *members_.at(position).disk; }

private:
    void LayData();

    ArrayShape shape_;
    std::vector<LaidMember> members_;
    uint64_t used_ = 0;
    uint64_t size_ = 0;
};

// Reads the whole device and compares it with the array's contents; the
// first differing sector, or -1.
int64_t FirstWrongSector(Fdisk::SimpleDisk& device, uint64_t sectors, uint32_t seed);

}  // namespace TestSupport

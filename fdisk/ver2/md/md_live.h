// Arrays that the running kernel has already assembled (block major 9): the
// kernel's partition list names them, the md driver answers their geometry
// and members, and sysfs (or, where the kernel has no sysfs entry, the
// snapshot driver) tells where each member lies on its disk. Nothing on the
// disks is read.
//
// Sizes, first sectors and chunks are in 512-byte sectors, the unit of the
// arrays found through superblocks.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fdisk/ver2/md/md_kernel.h"
#include "processor/error.h"

namespace Fdisk::MD {

struct PartitionLine {
    int32_t major = 0;
    int32_t minor = 0;
    uint64_t blocks = 0;  // KiB
    std::string name;
};

// A line of the partition list that is not four fields of numbers and a
// name (the title line, the empty line after it).
class IoException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws IoException.
PartitionLine ParsePartitionLine(const std::string& line);
// Every line of "/proc/partitions" that parses.
std::vector<PartitionLine> ReadPartitionList();

struct MDLiveMember {
    uint64_t first_sector = 0;
    uint64_t sector_count = 0;
    uint32_t disk_major = 0;
    uint32_t disk_minor = 0;  // of the whole disk
    uint32_t number = 0;      // the kernel's member number
};

struct MDLiveArray {
    uint64_t size = 0;   // sectors
    uint32_t chunk = 0;  // sectors
    uint32_t disks = 0;  // members of a complete array
    uint32_t layout = 0;
    int32_t level = 0;
    std::vector<MDLiveMember> members;  // in member-number order
    uint32_t sector_size = 512;
    uint32_t major = kMdMajor;
    uint32_t minor = 0;
};

// The whole disk that holds a block device: from sysfs where the kernel
// has an entry, else by the device's name in the partition list (sdb1,
// hdb1, vda2, xvda1, nvme0n1p2, mmcblk0p1, loop0p1), else by the fixed
// partition ranges of the IDE and SCSI disk majors.
struct DeviceNumber {
    uint32_t major = 0;
    uint32_t minor = 0;
    friend bool operator==(const DeviceNumber&, const DeviceNumber&) = default;
};
DeviceNumber WholeDisk(DeviceNumber device, const std::vector<PartitionLine>& partitions);
// The disk's name for a partition's name, or nothing for a name that is no
// partition.
std::optional<std::string> DiskNameOf(const std::string& partition_name);

// Where a member device lies on its disk, from sysfs; nothing when sysfs
// has no entry for it.
std::optional<MDLiveMember> MemberFromSysfs(DeviceNumber device);

// Queries one array device; on success appends it to the list. The error
// is 0x102B5C with the system error number attached.
Common::Error ReadArray(std::vector<MDLiveArray>& list, const PartitionLine& line, KernelPort& port,
                        const std::string& device_dir,
                        const std::vector<PartitionLine>& partitions);

// Appends every running array that could be fully queried. Never throws.
void ListRunningArrays(std::vector<MDLiveArray>& list, KernelPort& port,
                       const std::string& device_dir = "/dev/");

}  // namespace Fdisk::MD

// The kernel's partitions of a whole-disk block device, and temporary ones
// that make a volume of the disk model mountable by the kernel.
//
// Rules:
// - The kernel's own partitions are never deleted or changed: a volume
//   whose start and length match one of them uses it; otherwise a new
//   partition is added under the first number the kernel does not use, and
//   only partitions added here are ever removed.
// - Positions are handed to the kernel in bytes, computed from the
//   device's own logical sector size: on a disk of 4096-byte sectors a
//   volume of the disk model covers the same bytes as its kernel partition.
// - The node is the kernel's name of the partition (loop0p1, sda1,
//   nvme0n1p1), read from sysfs.
// - One process-wide lock serialises the lookup and the change, so two
//   threads never add the same number to one disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace KernelPartitions {

// One partition as sysfs shows it: start and size in 512-byte units,
// whatever the device's sector size.
struct Partition {
    uint32_t number = 0;
    uint64_t start = 0;
    uint64_t size = 0;
    std::string name;  // kernel name, e.g. "loop0p1"
};

// The partitions the kernel shows below a whole-disk device, by number;
// empty when the device is unknown to sysfs.
std::vector<Partition> List(const std::string& device_path);

// The kernel name of partition number n of a disk named disk: a "p" comes
// between a name that ends in a digit and the number (loop0p1, sda1).
std::string PartitionName(const std::string& disk_name, uint32_t number);

// The device node of a partition named name (as List gives it) beside the
// node of its whole-disk device.
std::string PartitionNode(const std::string& device_path, const std::string& name);

// The whole-disk device's node with symbolic links resolved: one key for
// the several paths of one device.
std::string DeviceNode(const std::string& device_path);

// The logical sector size of an open block device; 0 when it cannot be had.
uint32_t LogicalSectorSize(int fd);

// A partition of a volume, found or added.
struct Lease {
    std::string node;     // the partition's device node
    uint32_t number = 0;  // kernel partition number
    bool added = false;   // added here (and removed again by Return)
    std::string device;   // the whole-disk device
};

// The partition covering the volume's bytes [start_byte, start_byte +
// length_byte) of the device, found or added; false (lease untouched) when
// the device cannot be opened, the range is not a whole number of the
// device's sectors, or the kernel refuses. why gets the reason.
bool Acquire(const std::string& device_path, uint64_t start_byte, uint64_t length_byte,
             Lease* lease, std::string* why = nullptr);

// Removes the partition when it was added here; a found one stays. False
// when the kernel refused the removal (the lease is then kept for another
// try).
bool Return(Lease* lease);

// Numbers this process added to a device and has not removed.
std::vector<uint32_t> AddedNumbers(const std::string& device_path);

}  // namespace KernelPartitions

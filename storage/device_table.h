// Device discovery: the kernel's block devices as the local computer's
// device table, one record per whole disk and per partition, with device
// node path, size, bus and address, removability, RAID membership and BIOS
// number, under keys that stay stable across rescans.
//
// The table is guarded by the device lock of the disk model.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class stddisk;

// Record flags.
constexpr uint32_t kDevRemovableCandidate = 1u << 0;
constexpr uint32_t kDevRaidMember = 1u << 1;
constexpr uint32_t kDevSet = 1u << 2;  // an MD or device-mapper set
constexpr uint32_t kDevMapper = 1u << 3;
constexpr uint32_t kDevNetwork = 1u << 4;
constexpr uint32_t kDevRemovable = 1u << 5;
constexpr uint32_t kDevCreated = 1u << 6;
constexpr uint32_t kDevHidden = 1u << 7;

struct device_record {
    int32_t major = 0;
    int32_t minor = 0;
    uint64_t first_sector = 0;
    uint64_t size = 0;  // sectors (of the device's own size after a disk pass)
    std::string name;
    std::string path;
    std::string description;
    uint32_t lun = 0;
    uint32_t channel = 0;
    uint32_t host = 0;
    uint32_t target = 0;
    uint32_t bus_type = 0;
    uint32_t flags = kDevRemovableCandidate | kDevCreated;
    // The kernel's disk sequence number ("diskseq" in /sys, new for every
    // medium or attachment), 0 where the kernel gives none.
    uint64_t sequence = 0;
    uint8_t bios_number = 0;
    uint32_t bios_match = 0;
    uint32_t mbr_checksum = 0;
    stddisk* disk = nullptr;
};

namespace DeviceTable {

// Makes the table, opens the snapshot pipe and decides the naming; creates
// "/var", "/var/lock" and "/var/lock/subsys" when they are missing.
bool SetUp();
bool IsSetUp();
// Forgets everything (tests).
void Reset();

// Mode 1: the disk map; mode 0: the partition map. False when
// "/proc/partitions" cannot be read (the table is unchanged).
bool Rescan(int mode);

bool Read(bool disks, uint32_t key, device_record* out);
bool Write(bool disks, uint32_t key, const device_record& record);
bool Remove(bool disks, uint32_t key);
// The key of the record with these numbers, 0 when none.
uint32_t Find(bool disks, int32_t major, int32_t minor);
stddisk* FindDisk(int32_t major, int32_t minor);
uint32_t LargestDiskKey();
std::vector<uint32_t> Keys(bool disks);
// Paths of the removable disks.
void RemovableDevices(std::vector<std::string>* out);

// Settings.
const std::string& DevicePrefix();
bool DevfsNaming();
int32_t PartitionableMdMajor();
int32_t DeviceMapperMajor();
bool IsPartitionableMd(int32_t major);
bool IsDeviceMapper(int32_t major);
bool IsMdOrDeviceMapper(int32_t major);

// The whole-disk decision for a kernel name.
bool IsWholeDisk(int32_t major, const std::string& name);

}  // namespace DeviceTable

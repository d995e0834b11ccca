// The offline edits of a restored Windows volume that make it start with
// the boot-time restore driver: the driver's service "flitdrv" with the
// parameters that tell it where the image is and where the volume goes,
// the network service "netsvc", the driver at the head of the volume
// class's upper filters, kernel paging off, the driver file, the page file
// gone; and the bitmap file of the restored clusters.
//
// Every step checks before it writes: driver images that are placeholders
// (driver_placeholder.h) are refused before the hive is opened, the parameter values that the
// registry holds as 32-bit words are checked to fit before the first edit,
// and a failure ends the edits with its code; what was written stays.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "processor/string.h"
#include "recovery/flitback/service_enumerator.h"

class rio_dir;

namespace Flitback {

class disk_biw;

// A memory block (a resource member).
struct MemoryBlock {
    const void* data = nullptr;
    uint64_t size = 0;
};

// The driver variants: Windows 2000 and later, Windows NT 4, 64-bit.
struct DriverImages {
    MemoryBlock w2k;
    MemoryBlock nt4;
    MemoryBlock x64;
};

enum class DriverChoice { kW2k, kNt4, kX64 };

struct BootVolumeEdit {
    Processor::String windows_directory;  // "\WINDOWS"
    // "Volume%u" and "Disk%u", collected while the partitions were restored.
    std::vector<ServiceParameter> volume_values;
    Processor::String source_device;  // "\Device\HarddiskN\PartitionM"; empty with remote_image
    Processor::String image_name;
    uint32_t source_image_number = 0;  // the archive index of the boot volume
    uint64_t target_partition_start = 0;
    uint64_t cluster_sectors = 0;
    bool remote_image = false;
    DriverImages drivers;
};

// Results (the preparation's codes).
namespace EditResult {
constexpr uint32_t kOk = 0;
constexpr uint32_t kNoMemory = 3;
constexpr uint32_t kNoRegistryFolder = 17;
constexpr uint32_t kNoRegistryFile = 18;
constexpr uint32_t kNoDeviceName = 20;
constexpr uint32_t kServices = 21;
constexpr uint32_t kPaging = 22;
constexpr uint32_t kNoDriverFolder = 23;
constexpr uint32_t kDriverFile = 24;
constexpr uint32_t kBitmapFile = 25;
// A driver image is a placeholder (driver_placeholder.h): nothing written.
constexpr uint32_t kPlaceholderDriver = 30;
}  // namespace EditResult

// The name of a service parameter with a counter ("Volume%u", "Disk%u").
Processor::String NumberedName(const char* stem, uint32_t n);

// The edits on the mounted boot volume; choice (when given) tells which
// driver image was written. progress (when given) is told 70 once the
// registry is edited, 80 once the driver file is written and 90 once the
// page file is gone.
uint32_t EditBootVolume(rio_dir* root, const BootVolumeEdit& edit, DriverChoice* choice = nullptr,
                        const std::function<void(uint32_t percent)>& progress = {});

// Writes "\bitmap.qnv" on the volume of the copy-on-read disk twice, each
// time on a fresh mount of the disk, so that the second writing records
// the clusters that the first one allocated. Nothing when the disk has no
// restored bitmap. 25 when the file cannot be written, 16 when the volume
// does not mount.
uint32_t WriteBitmapFileTwice(disk_biw& disk);

}  // namespace Flitback

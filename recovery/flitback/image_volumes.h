// The installer's view of the archived disks and of the local ones, over
// the disk-administration layer: the Windows system found in the image
// (its loader's volume and its Windows volume), the partitions of its
// disks, their stored descriptions and streams, and the restore of one
// partition's entry and boot area onto a local disk.
//
// The image is the archive computer that opening the archive attached to
// the layer; the reader stays its owner's. Every query keeps the caller's
// selection.
//
// A partition entry is made only where the local partitions that give way
// to it may go: the partition holding the archive being read and the
// protected partitions (the Lockzone, the service partition) are never
// deleted, and an image partition over one of them is not restored.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "processor/diskadm/da_api.h"
#include "processor/error.h"
#include "processor/string.h"
#include "recovery/flitback/partition_clearance.h"
#include "recovery/flitback/volume_values.h"
#include "resizer/backup/volume_info.h"

class stddisk;
namespace Fdisk {
class SimpleDisk;
}
namespace resizer {
class BackupImageReader;
class SafeImageStream;
}  // namespace resizer

namespace Flitback {

// Operating-system kinds of the NT family the installer knows.
namespace WindowsKind {
constexpr uint32_t kNt3 = 17;
constexpr uint32_t kNt4 = 18;
constexpr uint32_t kNt50 = 19;
constexpr uint32_t kNt51 = 20;
constexpr uint32_t kNt52 = 21;
constexpr uint32_t kNt6 = 22;
}  // namespace WindowsKind

// What the restore of one partition came to.
enum class BootAreaResult {
    kRestored,
    kBlocked,  // a kept local partition lies in the way: nothing written
    kFailed,   // the layer or a copy failed; what was written stays
};

// A local disk of the layer and what the copies need of it.
struct LocalDisk {
    da_value machine = 0;  // its computer (0: the layer's local one)
    da_value id = 0;
    stddisk* device = nullptr;
};

// The machine's partition that holds the archive, by id and by region (a
// rescan of the disk may give it a new id).
struct KeptRegion {
    uint32_t id = 0;
    uint64_t first = 0;
    uint64_t sectors = 0;
};

class ImageVolumes {
public:
    ImageVolumes(resizer::BackupImageReader* reader, da_value computer);

    // The NT-family system of the image, found by its loader's files (see
    // windows_probe.h); true once the detection ran (also when it found
    // none).
    bool DetectWindows();
    // Kind 1: the loader's volume (the system volume); kind 2: the Windows
    // volume (the boot volume). 0 when there is none.
    uint32_t FindVolume(uint32_t kind);
    // "\WINDOWS"; false without a detected system.
    bool GetWindowsDirectory(Processor::String& out);
    // The detected kind, 19 without one.
    uint32_t Kind();

    // The partitions of the boot volume's disk but the boot volume, in disk
    // order; false when they cannot be walked.
    bool ListDiskVolumes(std::vector<VolumeEntry>& out);
    // The partitions of the image disk after the holder's disk, in disk
    // order (empty when there is none); false when they cannot be walked.
    bool ListVolumesOfDisk(uint32_t holder, std::vector<VolumeEntry>& out,
                           uint32_t* disk = nullptr);
    // The partitions of the image disk with that number (1-based).
    bool ListVolumesOfDiskNumber(uint32_t number, std::vector<VolumeEntry>& out);

    Common::Error GetVolumeInfo(uint32_t holder, resizer::VolumeInfo& out);
    uint32_t DiskNumber(uint32_t holder);
    // The partition's first sector on its image disk (0 for none).
    uint64_t FirstSector(uint32_t holder);
    // Its sectors on the image disk (0 for none).
    uint64_t PartitionSectors(uint32_t holder);
    uint32_t ArchiveIndex(uint32_t holder);
    std::unique_ptr<Fdisk::SimpleDisk> OpenVolumeStream(uint32_t holder);
    std::unique_ptr<resizer::SafeImageStream> OpenImageStream(uint32_t holder);

    // Copies the boot code of the holder's image disk onto the local disk.
    bool CopyMbr(const LocalDisk& destination, uint32_t holder);
    // The holder's partition entry made on the local disk exactly where the
    // image had it (after the local partitions that contain its range gave
    // way; an image partition in an extended one is not made) and its boot
    // area copied from the image with the local disk's geometry.
    BootAreaResult RestoreBootArea(const LocalDisk& destination, uint32_t holder,
                                   const KeptRegion& archive);

    // Whether a kept local partition lies in the way of the holder's entry.
    bool BlockedOn(const LocalDisk& destination, uint32_t holder, const KeptRegion& archive);

private:
    void ProbeArchiveFiles();

    resizer::BackupImageReader* reader_;
    da_value computer_;
    bool detected_ = false;
    uint32_t system_ = 0;  // the loader's volume
    uint32_t boot_ = 0;    // the Windows volume
    Processor::String root_;
    uint32_t kind_ = WindowsKind::kNt50;
};

// For its scope the layer's commands are not journaled: the walks and
// queries of the installer plan nothing.
class QueriesOnly {
public:
    QueriesOnly();
    ~QueriesOnly();
    QueriesOnly(const QueriesOnly&) = delete;
    QueriesOnly& operator=(const QueriesOnly&) = delete;

private:
    // Kept here, not on the layer's stack: a commit clears that stack.
    da_value was_ = 0;
};

// Selects the machine's computer: the one given, else the layer's local one.
void SelectMachine(da_value machine);

// The machine's disk with BIOS number 0x80 + n (with an empty list), else
// the n-th of the list; a read-only disk is none. 0 id when there is none.
LocalDisk FindLocalDisk(da_value machine, uint32_t n, const std::vector<da_value>& disks);

KeptRegion RegionOf(da_value machine, uint32_t holder);

// What gives way on the local disk to a partition of that range (none when
// the disk cannot be walked).
std::optional<Clearance> ClearanceOn(const LocalDisk& destination, uint64_t first, uint64_t sectors,
                                     const KeptRegion& archive);

// The disk number and partition number (the layer's numbering) of the
// machine's partition that holds the archive; false when either is 0.
bool FindSourcePartition(da_value machine, uint32_t holder, uint32_t& disk, uint32_t& partition);

// The Lockzone or the service partition (by type and label).
bool IsProtectedPartition(uint32_t holder);

// Applies the pending partition changes of the layer to the disks.
bool ApplyPartitionChanges();

}  // namespace Flitback

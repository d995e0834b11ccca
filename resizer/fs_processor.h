// The base of every file-system processor: the operations each processor
// provides, the state every processor keeps (its place on a sector device,
// sizes, counters, progress and cancellation) and the checked sector and
// block I/O they all use.
//
// Rules every processor relies on:
// - Every transfer lies inside [0, fsSectors) of the volume and uses a
//   buffer aligned to the sector size; both are checked before any I/O, so
//   a processor's arithmetic fault never reaches the next partition.
// - The cancel flag is looked at after every transfer; an overlapping copy
//   points it at the never-set flag (DisableCancel) before it starts.
// - WriteSectors counts every sector it writes; a processor that counts
//   exactly announces its total with StartProgress and ends with
//   CheckCopiedCount.
// - A processor owns every buffer and table it builds, never its disk.
//
// Sector numbers and counts are 64-bit; block numbers of block lists keep
// the 32-bit width of the formats that store them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "resizer/backup/errors.h"
#include "resizer/backup/volume_info.h"
#include "resizer/format_parameters.h"

class Bitmap;

namespace Fdisk {
class SimpleDisk;
}

namespace resizer {

class NumberArray;

class FSProcessor {
public:
    FSProcessor();
    virtual ~FSProcessor();
    FSProcessor(const FSProcessor&) = delete;
    FSProcessor& operator=(const FSProcessor&) = delete;

    // The type number (FsType).
    virtual uint32_t GetType() const = 0;
    // Reads and checks the superblock, fills the sizes and answers the
    // file-system size in sectors. InvalidFileSystem: not this file system;
    // ErrorInSuperblock: this file system, but unusable.
    virtual uint64_t ReadSuperblock() = 0;
    // Mode bits: 1 only the used-block bitmap will be asked for, 2 the
    // image engine's pass-through option, 4 the volume is an image stream
    // read back. The recorded description (of this type) may stand in for
    // a scan.
    virtual void ReadControlStructures(uint32_t mode, const VolumeInfo* recorded) = 0;
    // Hands the block grid to the snapshot volume, then reads the control
    // structures (mode 0).
    virtual void PrepareSnapshot();
    // Lays out the target for partitionSectors; source absent: a new file
    // system.
    virtual void CalculateParameters(const FormatParameters& parameters, FSProcessor* source) = 0;
    virtual void Resize(FSProcessor& source) = 0;
    virtual void Format() = 0;
    // Repairs what depends on the new place after a sector-by-sector
    // restore. Default: nothing.
    virtual void FinishRestore(const FormatParameters& parameters);
    // Clears the description and writes the common fields.
    virtual void GetVolumeInfo(VolumeInfo& description);
    // Loads the common fields (not the placement) and checks them.
    virtual void SetVolumeInfo(const VolumeInfo& description);
    // Default: "Unable to set volume label". ResizeRequired: the label
    // needs data to move.
    virtual void SetLabel(const FormatParameters& parameters);
    // One bit per block from block 0, set for each block an image stores.
    virtual void GetBitmap(Bitmap& used) = 0;
    // For an incremental image: items and item_hashes are the digests the
    // base image stored (in), then this volume's (out); unchanged gets the
    // blocks the image may keep from the base without reading them. A
    // block counts only when a digest over its own content (not over
    // metadata that can stay the same while the data changes: sizes,
    // times, block lists) equals the base's. Default: nothing is known to
    // be unchanged (all three emptied).
    virtual void GetUnchangedBlocks(Bitmap& items, std::vector<uint8_t>& item_hashes,
                                    Bitmap& unchanged);
    // Default: one region starting at 0.
    virtual void GetRegions(NumberArray& starts);
    // Default: "Merge impossible" (second is freed). On success the result
    // owns this processor too: its holder releases it.
    virtual std::unique_ptr<FSProcessor> Merge(std::unique_ptr<FSProcessor> second,
                                               const char16_t* directory_name);

    // Placement. Sector size 0 takes the disk's; without a disk it is
    // "Internal error: sector size not specified"; another size than the
    // disk's is "Internal error: sector size does not match in
    // SetPlacement". marked: four absolute sectors, or none.
    void SetPlacement(Fdisk::SimpleDisk* disk, uint32_t sector_size, uint64_t first_sector,
                      uint64_t sectors, const std::atomic<uint8_t>* cancel,
                      ProgressFunction progress, const uint64_t* marked);

    // Whole sectors relative to firstSector, inside fsSectors, with a
    // buffer aligned to the sector size. A device failure is "Read error"
    // or "Write error" with the device's error as cause.
    void ReadSectors(uint64_t first, uint64_t count, void* buffer);
    void WriteSectors(uint64_t first, uint64_t count, const void* buffer);
    // Zeros over whole sectors, by the same rules and counted the same: the
    // disk's own zeroing where it has one, else written from a buffer.
    void ZeroSectors(uint64_t first, uint64_t count);
    // Blocks into consecutive block-sized parts of the buffer; one transfer
    // per run of consecutive block numbers. The write reports progress once.
    void ReadBlockList(const uint32_t* blocks, uint64_t count, void* buffer);
    void WriteBlockList(const uint32_t* blocks, uint64_t count, const void* buffer);

    void StartProgress(uint64_t total);
    void ReportProgress();
    // "Internal error: number of copied sectors differs from counted".
    void CheckCopiedCount() const;
    // Type 0 only: the description's block size, blockCount = fsSectors /
    // sectorsPerBlock.
    void SetBlockSize(const VolumeInfo& description);
    // Sectors per track in the low 16 bits, heads in the high 16 bits.
    uint32_t GetGeometry() const;
    // Cancellation off for the rest of the processor's life.
    void DisableCancel();
    // The snapshot volume's change list; false (and nothing) when the disk
    // is no snapshot or has none.
    bool ReadSnapshotList(std::vector<uint64_t>& entries);

    Fdisk::SimpleDisk* Disk() const { return disk_; }
    uint32_t SectorSize() const { return sectorSize_; }
    uint64_t FirstSector() const { return firstSector_; }
    uint64_t PartitionSectors() const { return partitionSectors_; }
    uint64_t FsSectors() const { return fsSectors_; }
    uint64_t FreeBlocks() const { return freeBlocks_; }
    uint64_t BadBlocks() const { return badBlocks_; }
    uint32_t SectorsPerBlock() const { return sectorsPerBlock_; }
    uint64_t BlockCount() const { return blockCount_; }
    uint32_t StateFlags() const { return stateFlags_; }
    uint64_t CountedSectors() const { return countedSectors_; }
    uint64_t CopiedSectors() const { return copiedSectors_.load(std::memory_order_relaxed); }
    const uint8_t* Label() const { return label_; }
    const uint8_t* VolumeId() const { return volumeId_; }
    uint32_t FileCount() const { return fileCount_; }
    uint32_t DirectoryCount() const { return directoryCount_; }
    uint64_t DataBytes() const { return dataBytes_; }
    const uint64_t* MarkedSectors() const { return markedSectors_; }
    const std::atomic<uint8_t>* CancelSource() const { return cancelSource_; }
    bool CancelDisabled() const { return cancelFlag_ == &NeverSetFlag(); }

    // The flag that no one sets.
    static const std::atomic<uint8_t>& NeverSetFlag();

protected:
    // Raised after a transfer when the user's flag is set.
    void CheckCancel() const;

    Fdisk::SimpleDisk* disk_ = nullptr;
    uint32_t sectorSize_ = 0;
    uint64_t firstSector_ = 0;
    uint64_t partitionSectors_ = 1;
    uint64_t fsSectors_ = 1;
    uint64_t freeBlocks_ = 0;
    uint64_t badBlocks_ = 0;
    uint32_t sectorsPerBlock_ = 1;
    uint64_t blockCount_ = 0;
    uint32_t stateFlags_ = 0;
    uint64_t countedSectors_ = 0;
    // Written by a copier's worker thread while the operation's thread
    // reads the source.
    std::atomic<uint64_t> copiedSectors_{0};
    uint8_t label_[64] = {};
    uint8_t volumeId_[16] = {};
    uint32_t fileCount_ = 0;
    uint32_t directoryCount_ = 1;
    uint64_t dataBytes_ = 0;
    uint64_t markedSectors_[4] = {};
    const std::atomic<uint8_t>* cancelSource_ = nullptr;
    const std::atomic<uint8_t>* cancelFlag_;
    ProgressFunction progress_;
};

// Both processors lie on one disk and their ranges [firstSector,
// firstSector + fsSectors) intersect.
bool Overlaps(const FSProcessor& a, const FSProcessor& b);

}  // namespace resizer

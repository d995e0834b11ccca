/*
 * Holds what file-system processors share: the volume's placement, its generic description,
 * bounds-checked sector access, cancellation and progress. SetPlacement sets the disk, range and
 * cancel flag that the sector functions then depend on. Block lists are turned into runs and pass
 * through ReadSectors and WriteSectors, which count written sectors and check for a cancel. The
 * defaults for labels, merging, regions and unchanged blocks either refuse or give an empty or
 * trivial answer.
 */
#include "resizer/fs_processor.h"

#include <algorithm>
#include <cstring>

#include "file/bitmap.h"
#include "processor/random.h"
#include "resizer/backup/number_array.h"
#include "resizer/backup/snapshot_source.h"
#include "resizer/sector_buffer.h"
#include "storage/errors_disk.h"
#include "storage/simple_disk.h"

namespace resizer {

namespace {

// Stands in for a missing cancel flag, so cancelFlag_ can be read without a null check.
const std::atomic<uint8_t> g_never_set{0};

// Tests the address against the sector size: 0x1200 is aligned for 512-byte sectors but not for
// 4096-byte ones.
bool Aligned(const void* buffer, uint32_t sector_size) {
    return sector_size != 0 && reinterpret_cast<uintptr_t>(buffer) % sector_size == 0;
}

}  // namespace

const std::atomic<uint8_t>& FSProcessor::NeverSetFlag() {
    return g_never_set;
}

// The no-op progress function lets progress_ be called before a placement is set. The random
// volume id stays unless SetVolumeInfo or a processor replaces it.
FSProcessor::FSProcessor() : cancelFlag_(&g_never_set), progress_([](uint64_t, uint64_t) {}) {
    Processor::RandomBytes(volumeId_, sizeof volumeId_);
}

FSProcessor::~FSProcessor() = default;

// The block grid goes to the snapshot device before the read, since the device needs it to serve
// the volume. Block size and count must therefore be known already. On an ordinary disk this is
// just a level-0 read.
void FSProcessor::PrepareSnapshot() {
    if (auto* volume = dynamic_cast<snapshot_volume*>(disk_)) {
        SnapshotLayout layout;
        layout.kind = 0;
        layout.firstSector = 0;
        layout.sectorsPerBlock = sectorsPerBlock_;
        layout.blockCount = blockCount_;
        SetSnapshotLayout(*volume, false, layout);
    }
    ReadControlStructures(0, nullptr);
}

void FSProcessor::FinishRestore(const FormatParameters&) {}

void FSProcessor::GetVolumeInfo(VolumeInfo& d) {
    ClearVolumeInfo(d);
    d.disk = disk_;
    d.sectorSize = sectorSize_;
    d.firstSector = firstSector_;
    d.partitionSectors = partitionSectors_;
    std::memcpy(d.markedSectors, markedSectors_, sizeof d.markedSectors);
    // Hands out the caller's own pointer, not cancelFlag_, so a null stays null and DisableCancel
    // does not show in the record.
    d.cancelFlag = cancelSource_;
    d.type = GetType();
    d.stateFlags = stateFlags_;
    d.fsSectors = fsSectors_;
    d.sectorsPerBlock = sectorsPerBlock_;
    d.blockCount = blockCount_;
    d.freeBlocks = freeBlocks_;
    std::memcpy(d.label, label_, sizeof d.label);
    std::memcpy(d.volumeId, volumeId_, sizeof d.volumeId);
    d.dataBytes = dataBytes_;
    // A description keeps the bad-block count in 32 bits.
    if (badBlocks_ > UINT32_MAX) Raise(COMMON_HERE, Err::InvalidPartitionSize);
    // The cast loses nothing after the check above; 4294967296 would otherwise turn into 0.
    d.badBlocks = uint32_t(badBlocks_);
    d.fileCount = fileCount_;
    d.directoryCount = directoryCount_;
}

// Takes the description but not disk, start or cancel flag. SetPlacement resets fsSectors_ to the
// whole range, so a smaller recorded size survives only if this is called after it.
void FSProcessor::SetVolumeInfo(const VolumeInfo& d) {
    sectorSize_ = d.sectorSize;
    fsSectors_ = d.fsSectors;
    stateFlags_ = d.stateFlags;
    sectorsPerBlock_ = d.sectorsPerBlock;
    blockCount_ = d.blockCount;
    freeBlocks_ = d.freeBlocks;
    badBlocks_ = d.badBlocks;
    fileCount_ = d.fileCount;
    directoryCount_ = d.directoryCount;
    dataBytes_ = d.dataBytes;
    std::memcpy(label_, d.label, sizeof label_);
    std::memcpy(volumeId_, d.volumeId, sizeof volumeId_);
    // The bad count is tested first so that the subtraction cannot wrap. With 1000 blocks and 10
    // bad ones, at most 990 may be free.
    if (sectorSize_ == 0 || fsSectors_ == 0 || blockCount_ == 0 || sectorsPerBlock_ == 0 ||
        badBlocks_ > blockCount_ || freeBlocks_ > blockCount_ - badBlocks_)
        RaiseInternal(COMMON_HERE, "Internal error: invalid generic partition information");
}

void FSProcessor::SetLabel(const FormatParameters&) {
    Raise(COMMON_HERE, Err::LabelNotSet);
}

// Empty maps tell the caller that nothing is known to be unchanged.
void FSProcessor::GetUnchangedBlocks(Bitmap& items, std::vector<uint8_t>& item_hashes,
                                     Bitmap& unchanged) {
    items.Release();
    item_hashes.clear();
    unchanged.Release();
}

// The default is a single entry, 0: the volume is not divided.
void FSProcessor::GetRegions(NumberArray& starts) {
    starts.Init(1, 1);
    starts.Set(0, 0);
}

// The second processor was passed by value and is destroyed when this raises; the first stays with
// the caller.
std::unique_ptr<FSProcessor> FSProcessor::Merge(std::unique_ptr<FSProcessor>, const char16_t*) {
    Raise(COMMON_HERE, Err::MergeImpossible);
}

void FSProcessor::SetPlacement(Fdisk::SimpleDisk* disk, uint32_t sector_size, uint64_t first_sector,
                               uint64_t sectors, const std::atomic<uint8_t>* cancel,
                               ProgressFunction progress, const uint64_t* marked) {
    // Size 0 means the disk's own. A given size must match the disk, as sector numbers would
    // otherwise point at other bytes. The checks come before the first assignment, so a refused
    // placement changes nothing.
    if (sector_size == 0) {
        if (!disk) RaiseInternal(COMMON_HERE, "Internal error: sector size not specified");
        sector_size = disk->SectorSize();
        if (sector_size == 0)
            RaiseInternal(COMMON_HERE, "Internal error: sector size not specified");
    } else if (disk && disk->SectorSize() != sector_size) {
        RaiseInternal(COMMON_HERE, "Internal error: sector size does not match in SetPlacement");
    }
    sectorSize_ = sector_size;
    firstSector_ = first_sector;
    cancelSource_ = cancel;
    cancelFlag_ = cancel ? cancel : &g_never_set;
    progress_ = progress ? std::move(progress) : ProgressFunction([](uint64_t, uint64_t) {});
    disk_ = disk;
    partitionSectors_ = sectors;
    fsSectors_ = sectors;
    // Null keeps the marked sectors set earlier rather than clearing them.
    if (marked) std::memcpy(markedSectors_, marked, sizeof markedSectors_);
}

void FSProcessor::CheckCancel() const {
    if (cancelFlag_->load(std::memory_order_relaxed) != 0) Raise(COMMON_HERE, Err::Cancelled);
}

void FSProcessor::ReadSectors(uint64_t first, uint64_t count, void* buffer) {
    // Written without first + count, which could overflow. With 1000 sectors, 8 sectors may start
    // at 992, while 996 is refused because it exceeds 1000 - 8. The limit is the file system's
    // size, which may be below the partition's.
    if (count > fsSectors_ || first > fsSectors_ - count)
        RaiseInternal(COMMON_HERE, "Internal error: attempt to read outside partition");
    if (!Aligned(buffer, sectorSize_)) RaiseInternal(COMMON_HERE, "Internal error: unaligned read");
    if (!disk_) RaiseInternal(COMMON_HERE, "Internal error: no disk to read");
    if (count != 0) {
        Common::Error e = disk_->Read(firstSector_ + first, buffer, count);
        if (e) RaiseWithCause(COMMON_HERE, Err::ReadError, e);
    }
    // Checked after the transfer, and for an empty one too, so long loops of reads stop without
    // checks of their own.
    CheckCancel();
}

void FSProcessor::WriteSectors(uint64_t first, uint64_t count, const void* buffer) {
    if (count > fsSectors_ || first > fsSectors_ - count)
        RaiseInternal(COMMON_HERE, "Internal error: attempt to write outside partition");
    if (!Aligned(buffer, sectorSize_))
        RaiseInternal(COMMON_HERE, "Internal error: unaligned write");
    if (!disk_) RaiseInternal(COMMON_HERE, "Internal error: no disk to write");
    if (count != 0) {
        Common::Error e = disk_->Write(firstSector_ + first, buffer, count);
        if (e) RaiseWithCause(COMMON_HERE, Err::WriteError, e);
        // Counted before the cancel check: a cancel raised right after this write still leaves a
        // non-zero count, by which the driver knows the target was changed.
        copiedSectors_.fetch_add(count, std::memory_order_relaxed);
    }
    CheckCancel();
}

void FSProcessor::ZeroSectors(uint64_t first, uint64_t count) {
    if (count > fsSectors_ || first > fsSectors_ - count)
        RaiseInternal(COMMON_HERE, "Internal error: attempt to write outside partition");
    if (!disk_) RaiseInternal(COMMON_HERE, "Internal error: no disk to write");
    if (count == 0) return;
    // The disk is asked to zero the range itself first. Only NotOffered leads to the plain writes
    // below; other errors are final.
    const Common::Error e = disk_->ZeroSectors(firstSector_ + first, count);
    if (!e) {
        copiedSectors_.fetch_add(count, std::memory_order_relaxed);
        CheckCancel();
        return;
    }
    if (e.Code() != Storage::Err::NotOffered) RaiseWithCause(COMMON_HERE, Err::WriteError, e);
    // Pieces of 1 MiB, such as 2048 sectors of 512 bytes, but no more than count and at least one
    // sector, so the loop always advances.
    const uint64_t chunk =
        std::min<uint64_t>(count, std::max<uint64_t>(1, (1u << 20) / sectorSize_));
    SectorBuffer zeros(size_t(chunk) * sectorSize_, sectorSize_);
    for (uint64_t done = 0; done < count;) {
        const uint64_t n = std::min(chunk, count - done);
        // WriteSectors does the counting and the cancel check per piece, so nothing is added here.
        WriteSectors(first + done, n, zeros.Data());
        done += n;
    }
}

namespace {

// Calls transfer(first sector, sector count, byte offset) once per run of
// consecutive block numbers.
template <typename Transfer>
void ForEachRun(const uint32_t* blocks, uint64_t count, uint32_t sectors_per_block,
                uint32_t sector_size, Transfer&& transfer) {
    const uint64_t block_bytes = uint64_t(sectors_per_block) * sector_size;
    uint64_t i = 0;
    while (i < count) {
        // With 8 sectors of 512 bytes per block, blocks 5, 6, 7, 20 give transfer(40, 24, 0) and
        // transfer(160, 8, 12288). The comparison is in 64 bits, so block 0 after 0xFFFFFFFF does
        // not continue a run. Duplicates and descending numbers start a new one.
        uint64_t run = 1;
        while (i + run < count && uint64_t(blocks[i + run]) == uint64_t(blocks[i]) + run) ++run;
        transfer(uint64_t(blocks[i]) * sectors_per_block, run * sectors_per_block, i * block_bytes);
        i += run;
    }
}

}  // namespace

// The buffer holds the blocks in list order, whatever their place on disk. Offsets are whole
// blocks, so an aligned start keeps each run aligned.
void FSProcessor::ReadBlockList(const uint32_t* blocks, uint64_t count, void* buffer) {
    auto* at = static_cast<uint8_t*>(buffer);
    ForEachRun(
        blocks, count, sectorsPerBlock_, sectorSize_,
        [&](uint64_t first, uint64_t n, uint64_t offset) { ReadSectors(first, n, at + offset); });
}

void FSProcessor::WriteBlockList(const uint32_t* blocks, uint64_t count, const void* buffer) {
    const auto* at = static_cast<const uint8_t*>(buffer);
    ForEachRun(
        blocks, count, sectorsPerBlock_, sectorSize_,
        [&](uint64_t first, uint64_t n, uint64_t offset) { WriteSectors(first, n, at + offset); });
    // Reported once per list, after its last run.
    ReportProgress();
}

// copiedSectors_ is not reset, so total must include sectors already written by this processor if
// CheckCopiedCount is to pass.
void FSProcessor::StartProgress(uint64_t total) {
    countedSectors_ = total;
    progress_(0, total);
}

void FSProcessor::ReportProgress() {
    progress_(copiedSectors_.load(std::memory_order_relaxed), countedSectors_);
}

// Demands an exact match, so writing too much fails like writing too little. Zeroed sectors count
// as well.
void FSProcessor::CheckCopiedCount() const {
    if (copiedSectors_.load(std::memory_order_relaxed) != countedSectors_)
        RaiseInternal(COMMON_HERE, "Internal error: number of copied sectors differs from counted");
}

void FSProcessor::SetBlockSize(const VolumeInfo& d) {
    if (GetType() != kFsNone)
        RaiseInternal(COMMON_HERE, "Internal error: block size can be forced for FS NONE only");
    if (d.sectorsPerBlock == 0)
        RaiseInternal(COMMON_HERE, "Internal error: invalid generic partition information");
    sectorsPerBlock_ = d.sectorsPerBlock;
    // Rounds down: 1003 sectors in blocks of 8 give 125 blocks and leave the last 3 sectors
    // outside. The placement must be set first.
    blockCount_ = fsSectors_ / sectorsPerBlock_;
}

uint32_t FSProcessor::GetGeometry() const {
    Fdisk::Geometry g;
    if (disk_) g = disk_->GetGeometry();
    // Sectors per track in the low 16 bits, number of heads above: 63 sectors and highest head 254
    // give 0x00FF003F.
    return uint32_t(g.sectors_per_track) | (uint32_t(g.max_head) + 1) << 16;
}

// Lasts until the next SetPlacement, which installs a flag again.
void FSProcessor::DisableCancel() {
    cancelFlag_ = &g_never_set;
}

// False means no list is available, either because the disk is not a snapshot device or because
// the device gave none. Entries are then empty.
bool FSProcessor::ReadSnapshotList(std::vector<uint64_t>& entries) {
    entries.clear();
    auto* volume = dynamic_cast<snapshot_volume*>(disk_);
    if (!volume) return false;
    if (!volume->ChangeList(entries)) {
        entries.clear();
        return false;
    }
    return true;
}

// Ranges are half open: 100 to 300 overlaps a volume starting at 200 but not one starting at 300.
// Disks are compared by pointer, and a volume without a disk, as in a plan, overlaps nothing.
bool Overlaps(const FSProcessor& a, const FSProcessor& b) {
    if (!a.Disk() || a.Disk() != b.Disk()) return false;
    return a.FirstSector() < b.FirstSector() + b.FsSectors() &&
           b.FirstSector() < a.FirstSector() + a.FsSectors();
}

}  // namespace resizer

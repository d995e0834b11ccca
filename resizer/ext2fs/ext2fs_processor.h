// The ext2 (type 5) and ext3 (type 4) file-system processors: recognition
// and description of a volume, its block-group layout, the used-block
// bitmap an image stores, the label, the repair of the redundant copies
// after a restore, the read-only view of an ext3 volume through its
// committed journal, and the consistency scan of every inode in use and
// every directory.
//
// Rules:
// - A source volume is written only by SetLabel (the superblock's own
//   sectors), FinishRestore (the backup superblocks and descriptor copies)
//   and an in-place Resize (its committed journal copies written home
//   first); Format and Resize write their target. Every check, including
//   the whole block and inode mapping of a copy, runs before the first
//   write, and a volume that failed a check is never written.
// - An ext3 volume that was not cleanly unmounted is never replayed in
//   place: its committed journal blocks are mapped over their home blocks
//   and every read of file-system contents goes through that map. The log
//   is followed for one pass at most; what no commit record confirms is
//   never used.
// - Only 128-byte inodes, 32-bit block numbers and the features listed in
//   the feature mask are handled; anything else is "Unsupported FS
//   version", so the volume is copied sector by sector rather than
//   misread.
// - The scan reads the inode-table blocks that hold an inode in use by the
//   inode bitmap, on the orphan list or reserved; every block those inodes
//   hold is checked against the block bitmap. The other table blocks are
//   read (and must hold no inode with links) only when the block bitmap
//   marks a block in use that no inode holds; a free inode with links that
//   a folder names is refused by the folder's check.
// - Every number read from the volume is checked before it sizes a table
//   or places a read; all transfers stay inside the volume (the base
//   checks them again).
// - The image leaves out the backup superblocks, the descriptor copies and
//   the resize inode's reserved descriptor copies; FinishRestore writes the
//   superblock and descriptor copies back with their own group numbers.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "file/bitmap.h"
#include "resizer/backup/number_array.h"
#include "resizer/counted_bitmap.h"
#include "resizer/fs_processor.h"
#include "resizer/remap_table.h"
#include "resizer/sector_buffer.h"

namespace resizer {

class BlockReadAhead;

// The block release or marking modes of FreeInodeBlocks.
enum class InodeBlocksMode : uint32_t {
    kRelease = 0,           // clear data and indirect blocks
    kDropDataKeepIndirect,  // clear data blocks, indirect ones stay
    kReleaseUncountedIndirect,
    kMark,  // set data blocks that were not in the map
};

// A damaged inode block list met by FreeInodeBlocks.
class FreeInodeBlocksError : public Error {
public:
    using Error::Error;
};

// What the last copy onto a target moved (for callers and tests): source
// data on target inode tables, data elsewhere outside the target's data
// area, used inode-table blocks staying on target tables, lying in the
// target's data area, elsewhere; free target data and inode-table blocks;
// the inode-table blocks that traded places with data; indirect and
// directory blocks rewritten in place; inodes renumbered.
struct Ext2Relocated {
    uint64_t di = 0, du = 0, ii = 0, id = 0, iu = 0, fd = 0, fi = 0;
    uint64_t traded = 0, staying = 0, renumbered = 0;
};

class Ext2fsProcessor : public FSProcessor {
public:
    // The processor's own feature mask.
    enum Feature : uint32_t {
        kSparseSuper = 0x2,
        kFileType = 0x4,
        kLargeFile = 0x8,
        kExtAttr = 0x10,
        kDirPrealloc = 0x20,
        kDirIndex = 0x40,
        kMetaBg = 0x80,
        kResizeInode = 0x100,
    };
    // Warning bits of stateFlags.
    static constexpr uint32_t kWarnUnreferencedUsed = 0x8;
    static constexpr uint32_t kWarnBadSymlink = 0x10;

    Ext2fsProcessor();
    ~Ext2fsProcessor() override;

    uint32_t GetType() const override { return kFsExt2; }
    uint64_t ReadSuperblock() override;
    // Mode bit 1: descriptors, metadata map and journal size only (enough
    // for GetBitmap). Otherwise the full scan; a recorded description
    // stands in for the counts.
    void ReadControlStructures(uint32_t mode, const VolumeInfo* recorded) override;
    // Plans the target. Without a source: a new, empty file system for
    // Format. With an ext2/ext3 source (after its full scan): the source's
    // contents fitted into the target's size; a target too small for them
    // is "Resize impossible", refused before anything is written.
    void CalculateParameters(const FormatParameters& parameters, FSProcessor* source) override;
    // Copies the planned source onto this target: a copy to another place,
    // or a grow, shrink or move in place (see ext2fs_resize.cpp for the
    // order that never overwrites a block before it was read). The first
    // 1024 bytes of the target are the source's (a boot loader there stays).
    void Resize(FSProcessor& source) override;
    void Format() override;
    void FinishRestore(const FormatParameters& parameters) override;
    void GetVolumeInfo(VolumeInfo& description) override;
    void SetVolumeInfo(const VolumeInfo& description) override;
    // In place. A volume whose journal still holds transactions (RECOVER
    // set) is refused with "Journal contains unfinished transactions":
    // replaying them would put the old label back.
    void SetLabel(const FormatParameters& parameters) override;
    void GetBitmap(Bitmap& used) override;

    // Blocks a file of n data blocks occupies with its indirect blocks.
    uint64_t IndirectBlocksFor(uint64_t n) const;
    uint32_t InodeTableBlocks() const { return inodeTableBlocks_; }
    uint32_t InodesPerGroup() const { return inodesPerGroup_; }
    uint32_t BlocksPerGroup() const { return blocksPerGroup_; }
    uint32_t FirstDataBlock() const { return firstDataBlock_; }

    // Walks one inode's blocks and releases or marks them in the maps;
    // expected is the block count to match, or -1.
    void FreeInodeBlocks(uint32_t inode_index, int64_t expected, InodeBlocksMode mode);

    // The most groups a volume made here may have: the superblock copies
    // carry their group number in 16 bits.
    static constexpr uint32_t kMaxGroups = 0xFFFF;
    // The largest block count a new volume (copy false) or a copy of a
    // source (copy true) is planned with, for the block size set: the
    // largest size CalculateParameters offers is one that Format and
    // Resize can really make.
    uint64_t LargestBlockCount(bool copy) const;

    // Layout arithmetic (valid after ReadSuperblock).
    bool GroupHasSuperblock(uint32_t group) const;
    uint32_t CountSuperblockGroups(uint32_t groups) const;
    uint32_t GroupHeaderBlocks(uint32_t group) const;
    uint64_t MetadataOverhead() const;
    uint32_t GroupStart(uint32_t group) const { return firstDataBlock_ + group * blocksPerGroup_; }
    uint32_t GroupEnd(uint32_t group) const;

    // What ReadSuperblock and the scan found, for callers and tests.
    uint32_t BlockSize() const { return blockSize_; }
    uint32_t GroupCount() const { return groupCount_; }
    uint32_t DescriptorBlocks() const { return descBlocks_; }
    uint32_t Features() const { return features_; }
    uint32_t InodeCount() const { return inodeCount_; }
    uint32_t FreeInodes() const { return freeInodes_; }
    uint64_t UsedDataBlocks() const { return usedDataBlocks_; }
    uint64_t HighestUsedBlock() const { return highestUsed_; }
    uint32_t JournalDataBlocks() const { return journalDataBlocks_; }
    uint32_t JournalTotalBlocks() const { return journalTotalBlocks_; }
    bool NeedsRecovery() const { return recover_; }
    // Committed journal mappings after the replay.
    size_t JournalMappings() const { return journalMap_.CommittedCount(); }
    // Hard links beyond the first, symbolic links, block devices,
    // character devices, sockets, FIFOs.
    const std::array<uint32_t, 6>& ObjectCounts() const { return objectCounts_; }
    bool LargeFiles() const { return largeFile_; }
    const Bitmap& BlockMap() const { return blockMap_; }
    const Bitmap& IndirectMap() const { return indirectMap_; }
    const Bitmap& InodeMap() const { return inodeMap_; }
    const Ext2Relocated& LastRelocation() const { return relocated_; }

    // Consecutive blocks through the journal block map.
    void ReadBlocksRemapped(uint32_t first, uint32_t count, uint8_t* buffer);

protected:
    // Type-dependent rules (the ext3 processor requires a journal).
    bool IsExt3() const { return GetType() == kFsExt3; }

private:
    struct WalkContext;
    friend class Ext2Relocation;

    uint32_t Sb32(uint32_t offset) const;
    uint16_t Sb16(uint32_t offset) const;
    const uint8_t* Descriptor(uint32_t group) const {
        return descriptors_.data() + size_t(group) * 32;
    }
    uint32_t BlockBitmapOf(uint32_t group) const;
    uint32_t InodeBitmapOf(uint32_t group) const;
    uint32_t InodeTableOf(uint32_t group) const;

    void ReadGroupDescriptors();
    void BuildMetadataMap();
    void ComputeUsedDataBlocks();
    // Inode index i (number - 1), through the journal block map.
    void ReadInode(uint32_t index, uint8_t* inode);

    // Journal (ext3).
    void ReplayJournal();
    void ReadCheckedBlock(uint32_t block, uint8_t* buffer);
    void ListJournalBlocks(const uint8_t* inode, uint32_t blocks);
    void CheckJournalledSuperblock();
    void ReloadJournalledDescriptors();

    // Scan.
    void ReadOrphans();
    void CheckInode(uint32_t index, const uint8_t* inode, bool restore);
    void RegisterAttributeBlock(WalkContext& w, uint32_t block);
    void WalkBlocks(WalkContext& w, const uint8_t* inode);
    void WalkList(WalkContext& w, const uint8_t* pointers, uint32_t count, uint32_t depth);
    void CheckDirectoryBlock(WalkContext& w, const uint8_t* block);
    void CheckAttributeBlock(const uint8_t* block);
    void CountLink(uint32_t inode_number);
    void ComputeHighestUsed();
    void CountFreeBlocks();
    bool OnDeleteList(uint32_t index) const;
    // The scan's reads ahead (with a disk that takes reads from several
    // threads): blocks with no journal copy only, so that a block read
    // ahead is the block the scan would read.
    void WantAhead(uint32_t block, uint32_t count, int group);
    // The scan's read of blocks, from what was read ahead where it can.
    void ReadScanned(uint32_t block, uint32_t count, uint8_t* buffer);
    // True when a sample of inode bitmaps spread over the volume reads at
    // the speed of memory: the volume is in the page cache, where the
    // read-ahead's hand-offs between threads cost more than they save.
    bool ReadsLikeMemory();
    // What the inodes of one inode-table piece will have read by the walk
    // first: their indirect blocks, and a folder's own blocks.
    void WantPointedTo(uint64_t first_index, const uint8_t* inodes, uint32_t count, bool restore);
    // The indirect blocks (or a folder's blocks) a pointer list of a walk
    // reads, in the runs the walk reads them in.
    void WantList(const WalkContext& w, const uint8_t* pointers, uint32_t count, uint32_t depth);
    // WantList, then the same for what the indirect blocks asked for point
    // to, as soon as each of them is read: a file's blocks two levels down
    // are asked for before the walk reaches its first one.
    void ChaseList(const WalkContext& w, const uint8_t* pointers, uint32_t count, uint32_t depth);

    // Target planning and metadata writing.
    bool DoCalculateParameters(const FormatParameters& parameters, uint32_t bytes_per_inode);
    void BuildTargetSuperblock();
    void BuildGroupBlockBitmap(uint32_t group, uint8_t* buffer) const;
    void BuildJournalInode(uint8_t* inode) const;
    void WriteJournalAndSuperblocks();
    uint8_t* MutableDescriptor(uint32_t group) { return descriptors_.data() + size_t(group) * 32; }

    void WalkForRelease(const uint8_t* pointers, uint32_t count, uint32_t depth,
                        InodeBlocksMode mode, uint64_t& counted);

    // Superblock copy and descriptors.
    std::array<uint8_t, 1024> sb_{};
    std::vector<uint8_t> descriptors_;

    uint32_t blockSize_ = 0;
    uint32_t blocksPerGroup_ = 0;
    uint32_t inodesPerGroup_ = 0;
    uint32_t inodesPerBlock_ = 0;
    uint32_t inodeTableBlocks_ = 0;
    uint32_t firstDataBlock_ = 0;
    uint32_t groupCount_ = 0;
    uint32_t descBlocks_ = 0;
    uint32_t descPerBlock_ = 0;
    uint32_t inodeCount_ = 0;
    uint32_t freeInodes_ = 0;
    uint32_t pointersPerBlock_ = 0;
    uint32_t reservedInodes_ = 0;
    uint32_t reservedTableBlocks_ = 0;
    uint64_t usedDataBlocks_ = 0;
    uint32_t features_ = 0;
    bool metaBg_ = false;
    bool recover_ = false;
    // The head of the orphan list: the superblock's, or its committed
    // journal copy's after the replay (the kernel journals every change of
    // the list, so the home copy may still name an older head).
    uint32_t lastOrphan_ = 0;

    // Journal: inode index (-1 none), sizes, listed blocks, the map of
    // committed copies and the sequence a reset would continue with.
    int64_t journalIndex_ = -1;
    uint32_t journalDataBlocks_ = 0;
    uint32_t journalTotalBlocks_ = 0;
    std::vector<uint32_t> journalBlocks_;
    RemapTable journalMap_;
    uint8_t nextSequence_[4] = {};
    bool replayed_ = false;

    Bitmap blockMap_;
    Bitmap indirectMap_;
    Bitmap inodeMap_;
    Bitmap attributeMap_;
    Bitmap truncationMap_;
    Bitmap visitedIndirect_;
    CountedBitmap inodeIndex_;
    NumberArray links_;
    std::vector<uint32_t> deleteList_;
    std::vector<uint8_t> reservedTable_;
    // Indirect blocks at three depths and one data block of a walk.
    std::vector<SectorBuffer> walkBuffers_;
    // During the scan only, when the disk takes reads from several threads.
    BlockReadAhead* readAhead_ = nullptr;

    std::array<uint32_t, 6> objectCounts_{};
    bool largeFile_ = false;
    uint64_t highestUsed_ = 0;
    uint64_t highestFileBlock_ = 0;
    bool haveFileBlock_ = false;
    uint32_t lastUsedInode_ = 0;
    uint32_t badBlockInodeBlocks_ = 0;

    // Plan of a target: used inodes, the inode-table blocks they need, the
    // blocks of a journal created from nothing and the time stamps.
    uint32_t usedInodes_ = 0;
    uint32_t neededTableBlocks_ = 0;
    bool bytesPerInodeGiven_ = false;
    bool newJournal_ = false;
    bool planned_ = false;
    std::vector<uint32_t> newJournalBlocks_;

    // Copy state. On a target: planned from a source, the source's share of
    // reserved blocks, the boot record to keep. On a source: the 3-bit
    // directory-entry file type of every used inode (from the scan) and
    // what the copy must change in directories and inodes.
    bool plannedFromSource_ = false;
    bool planningOnly_ = false;
    std::vector<uint8_t> bootRecord_;
    NumberArray fileTypes_;
    bool switchFileTypes_ = false;
    bool dropDirIndex_ = false;
    Ext2Relocated relocated_;
};

class Ext3fsProcessor final : public Ext2fsProcessor {
public:
    uint32_t GetType() const override { return kFsExt3; }
};

// Enter the processors in the factory table (ext2 as type 5, ext3 as 4).
void RegisterExt2fsProcessor();
void RegisterExt3fsProcessor();

}  // namespace resizer

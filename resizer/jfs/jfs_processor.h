// The JFS (type 3) file-system processor: recognition and description of
// an aggregate with an inline log, its label, the used-block bitmap an
// image stores, the journal replay, and new aggregates (planning and
// Format), and the copy of an aggregate into another partition in a new
// layout (jfs_resize.cpp). The used blocks come from a walk of every allocated
// inode, its extent trees, directory trees, directory index and extended
// attributes; on a cleanly unmounted volume the walk must agree run by run
// with the block allocation map on disk.
//
// Rules:
// - Only SetLabel (the two superblock pages), FinishRestore, Format and
//   Resize write; every check runs before the first write. Format counts what it
//   writes exactly (a JFS boot area it keeps is not counted).
// - A volume that was not cleanly unmounted (FM_MOUNT) is walked without
//   the comparison with its map. When its log holds committed work, the
//   log is replayed in memory first (marking mode): the journalled inode
//   map is rebuilt in memory and the journalled bytes of every other page
//   are kept as log positions laid over each metadata read, so the used
//   blocks are those of the committed state and nothing is written.
// - FinishRestore replays the log onto the volume (writing mode): pages
//   are redone in a page cache, the inode and block maps rebuilt, the
//   superblocks marked clean and the log marked redone; nothing is written
//   before every record has been checked, then each run of changed pages
//   is written once, in block order.
// - Every number read from the volume is checked before it sizes a table
//   or places a read; all transfers stay inside the volume.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "file/bitmap.h"
#include "resizer/fs_processor.h"

namespace resizer {

class JFSProcessor final : public FSProcessor {
public:
    // s_state values and s_flag bits.
    static constexpr uint32_t kStateMounted = 1;
    static constexpr uint32_t kInlineLog = 0x800;

    JFSProcessor();
    ~JFSProcessor() override;

    uint32_t GetType() const override { return kFsJFS; }
    uint64_t ReadSuperblock() override;
    // Mode bit 1: the block map and the aggregate inode counts only.
    // Otherwise a recorded description stands in for the counts, or the
    // whole metadata is walked (ScanFileSystem).
    void ReadControlStructures(uint32_t mode, const VolumeInfo* recorded) override;
    // Plans the target (PlanTarget). With a source, the whole copy is
    // planned too (every block and inode placed, the tree pages counted),
    // so that a copy that cannot succeed is refused before the operation
    // writes anything; also for volumes that share disk sectors (a grow,
    // shrink or move in place).
    void CalculateParameters(const FormatParameters& parameters, FSProcessor* source) override;
    // The geometry of the aggregate for this target's partition: block
    // size, aggregate, fsck area and log at the end, groups, metadata
    // layout; with a JFS source, whether its contents fit, its identity
    // and counts, the alignment shift and the shared window of two
    // overlapping volumes. Raises before anything is written.
    void PlanTarget(const FormatParameters& parameters, FSProcessor* source);
    uint32_t WindowStart() const { return windowStart_; }
    uint32_t WindowEnd() const { return windowEnd_; }
    // Rebuilds the planned source aggregate in this target's layout: inodes
    // renumbered densely, extent trees rebuilt, every reference rewritten,
    // the aggregate metadata written anew.
    void Resize(FSProcessor& source) override;
    // A new, empty aggregate in the planned layout; a JFS boot area
    // already at the start is kept.
    void Format() override;
    void GetVolumeInfo(VolumeInfo& description) override;
    void SetVolumeInfo(const VolumeInfo& description) override;
    // Both superblocks (s_fpack 11 bytes, s_label 16 bytes).
    void SetLabel(const FormatParameters& parameters) override;
    // One bit per block of [0, blockCount + fsckLength + logLength): what
    // the walk found in use plus the inline log; the fsck work area is
    // left out. Runs the walk unless it already ran.
    void GetBitmap(Bitmap& used) override;
    // The journal replay in writing mode.
    void FinishRestore(const FormatParameters& parameters) override;

    // Levels of a dtree below its root (0 for a leaf root), measured down
    // the first entry of each page.
    uint32_t GetDtreeLevel(const uint8_t* root);
    // Rebuilds the free-slot list of a dtree page (size bytes) or root
    // (root set): the slots no entry reaches, in increasing order.
    static void RebuildDtreeFreeList(uint8_t* node, bool root, uint32_t size);

    // Journalled bytes waiting to be laid over a metadata page: where they
    // end in the log (byte position), where they go in the 4 KiB page.
    struct ReplayEntry {
        uint64_t block = 0;
        uint16_t type = 0;
        uint64_t logEnd = 0;
        uint16_t offset = 0;
        uint16_t length = 0;
        uint64_t order = 0;  // later entries come from older records
    };
    // Keyed by block, then offset in the page.
    using ReplayInfo = std::map<std::pair<uint64_t, uint16_t>, ReplayEntry>;
    const ReplayInfo& PendingReplay() const { return replayInfo_; }

    // Layout values (valid after ReadSuperblock).
    uint32_t BlockSize() const { return sectorsPerBlock_ * sectorSize_; }
    uint32_t FilesetInodeBlock() const { return filesetInodeBlock_; }
    uint32_t MetadataEnd() const { return metadataEnd_; }
    uint32_t AgSize() const { return agSize_; }
    uint32_t FsState() const { return fsState_; }
    uint32_t FsVersion() const { return fsVersion_; }
    uint32_t LogAddress() const { return logAddress_; }
    uint32_t LogLength() const { return logLength_; }
    uint32_t FsckAddress() const { return fsckAddress_; }
    uint32_t FsckLength() const { return fsckLength_; }
    uint32_t InodeCount() const { return inodeCount_; }
    uint32_t FreeInodes() const { return freeInodes_; }
    uint32_t StrayExtents() const { return strayExtents_; }
    uint32_t RegularFiles() const { return fileCount_; }
    uint32_t Directories() const { return directoryCount_; }
    uint32_t RegularLinks() const { return regularLinks_; }
    uint32_t Symlinks() const { return symlinks_; }
    uint32_t DataBlocks() const { return dataBlocks_; }
    uint32_t DirectoryPages() const { return directoryPages_; }
    const std::vector<uint32_t>& InodeMapPages() const { return inodeMapPages_; }
    const std::map<uint32_t, uint32_t>& ExtentByInode() const { return extentByInode_; }

    // The blocks of the fileset metadata for N aggregate blocks of B bytes.
    static uint32_t FilesetInodeBlockFor(uint64_t blocks, uint32_t block_size);
    // Exact base-2 logarithm, -1 when value is not a power of two.
    static int32_t Log2Exact(uint64_t value);
    // The allocation-group size exponent for N blocks.
    static uint32_t AgExponent(uint64_t blocks);

private:
    void ReadBytes(uint64_t offset, uint32_t bytes, uint8_t* buffer);
    void ReadBlocks(uint64_t block, uint32_t blocks, uint8_t* buffer);
    void LoadBlockBitmap(Bitmap& map);
    void LoadInodeMapPages();
    void CollectPages(uint8_t* node, bool root, bool compare, size_t& collected, uint32_t depth);
    void LoadInodeMap();
    void CompareWithMap(const Bitmap& map) const;
    // Blocks as the committed state has them: the disk's bytes with every
    // pending journalled range laid over them.
    void ReadMetaBlocks(uint64_t block, uint32_t blocks, uint8_t* buffer);
    // The bytes of the log that end at a log position, read backwards
    // across page boundaries (page 2 follows the last page).
    void ReadJournalled(uint64_t end, uint32_t length, uint8_t* out);
    // Runs the replay when the volume was left mounted and its log is not
    // redone; false when there was nothing to replay.
    bool ReplayLog(bool marking);
    class LogReplay;
    class ResizeRun;
    std::shared_ptr<ResizeRun> resizeRun_;
    void StartInodeMap(uint32_t inodes, uint32_t free_inodes);
    void LoadIag(uint64_t k, const uint8_t* page);
    void FinishInodeMap();

    // The walk of every allocated fileset inode.
    void ScanFileSystem();
    int64_t InoSrc2Used(uint32_t inode) const;
    bool CheckInode(const uint8_t* inode, uint32_t number);
    // Blocks of one xtree; index_next > 0 walks a directory index.
    struct XtreeCount {
        uint64_t blocks = 0;      // everything the tree owns
        uint64_t leafBlocks = 0;  // data (or index pages) only
    };
    void WalkXtree(uint8_t* node, uint32_t entries_max, uint32_t depth, uint32_t index_next,
                   XtreeCount& count);
    void CheckDirIndexTable(const uint8_t* slots, uint64_t first_index, uint32_t count,
                            uint32_t next_index);
    void WalkDtree(const uint8_t* node, bool root, uint32_t size, uint32_t level);
    // Marks [address, address + length) owned, refusing a second owner.
    void Claim(uint64_t address, uint64_t length);

    uint32_t pageSectors_ = 0;
    uint32_t superblockBlock_ = 0;
    uint32_t superTime_ = 0;
    uint32_t filesetInodeBlock_ = 0;
    uint32_t metadataEnd_ = 0;
    uint32_t fsVersion_ = 0;
    uint32_t agSize_ = 0;
    uint32_t compressFlag_ = 0;
    uint32_t fsFlags_ = 0;
    uint16_t sectorsPerInode_ = 0;
    uint32_t inodesPerBlock_ = 0;
    uint32_t inodeCount_ = 0;
    uint32_t freeInodes_ = 0;
    uint32_t logAddress_ = 0;
    uint32_t logLength_ = 0;
    uint32_t logSerial_ = 0;
    uint32_t fsckAddress_ = 0;
    uint32_t fsckLength_ = 0;
    uint32_t fsState_ = 0;
    uint32_t strayExtents_ = 0;
    uint32_t dataBlocks_ = 0;
    uint32_t directoryPages_ = 0;
    uint32_t regularLinks_ = 0, symlinks_ = 0, blockDevices_ = 0, charDevices_ = 0;
    uint32_t sockets_ = 0, fifos_ = 0;
    uint32_t treeIndexPages_ = 0;
    // Blocks of dtree pages: pages below 4 KiB exist on small blocks.
    uint64_t directoryBlocks_ = 0;
    bool scanDone_ = false;
    Bitmap allocatedInodes_;
    Bitmap freedInodes_;
    // Rank among the allocated extents of each allocated extent slot.
    std::map<uint32_t, uint32_t> extentRank_;
    // Every block of [0, blockCount) a structure owns: the union of the
    // used blocks and tree pages.
    Bitmap referenced_;
    Bitmap allocatedExtents_;
    std::vector<uint32_t> inodeMapPages_;
    // First blocks of the inode map file's own xtree pages (below its
    // root), found with the pages: owned by the map, not by any inode.
    std::vector<uint32_t> inodeMapTreePages_;
    std::map<uint32_t, uint32_t> extentByInode_;
    std::map<uint32_t, uint32_t> inodeByExtent_;
    uint64_t mapFreeCount_ = 0;
    uint32_t windowStart_ = 0, windowEnd_ = 0;

    // Builders of a new aggregate.
    void WriteBytes(uint64_t offset, uint64_t bytes, const uint8_t* data);
    void MakeInode(uint8_t* extent, uint32_t fileset, uint32_t number, uint64_t data,
                   uint64_t extent_at, uint64_t size, uint32_t mode, uint32_t kind,
                   uint32_t stamp) const;
    void WriteInodeMap(uint32_t fileset, uint64_t map_at, uint64_t extent_at, uint32_t used);
    // The fileset inode map inode of both aggregate inode tables when the
    // map is not the standard two pages: its xtree root and sizes.
    struct MapInode {
        uint8_t root[288] = {};
        uint64_t size = 0, blocks = 0;
        uint32_t modeBits = 0;
    };
    void WriteAggregateInodeTables(uint32_t stamp, const MapInode* map_inode = nullptr);
    uint64_t BlockMapPages() const;
    uint32_t LogPagesFor() const;
    void FormatLog(uint8_t* uuid);
    int8_t BuildControlPages(std::vector<uint8_t>& map, uint32_t level, uint64_t first,
                             uint64_t count, uint64_t& counter) const;
    // Without used, [0, metadataEnd) is allocated; otherwise the blocks set
    // in used (blockCount bits).
    void BuildBlockMap(std::vector<uint8_t>& map, const Bitmap* used = nullptr) const;
    void BuildSuperblock(uint8_t* sb, uint32_t stamp, const uint8_t* log_uuid) const;
    // One layout pass of PlanTarget for T blocks; with a source, what its
    // contents need is taken from freeBlocks.
    void PlanLayout(uint64_t total, const JFSProcessor* source, bool overlap);
    ReplayInfo replayInfo_;
    uint32_t logPages_ = 0;  // from the log superblock, for ReadJournalled
};

// Enter the processor in the factory table (type 3).
void RegisterJFSProcessor();

}  // namespace resizer

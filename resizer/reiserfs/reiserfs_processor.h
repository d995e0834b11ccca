// The ReiserFS (type 2) file-system processor, 3.5 ("ReIsErFs") and 3.6
// ("ReIsEr2Fs") formats with the superblock at 64 KiB: recognition and
// description, the label, the used blocks an image stores, the tree scan
// that proves every used block is referenced once, format, and copy, move,
// grow and shrink with the block size kept.
//
// Rules:
// - The journal is never replayed into a volume that is read: committed
//   transactions are loaded into a map from home blocks to their newest
//   journal copies and every read goes through it, so an image holds the
//   recovered state. Only a resize on the same disk writes them home first.
// - A journal walk follows transactions with rising ids for at most one
//   turn of the journal, and a transaction never names more blocks than its
//   descriptor and commit block hold, nor more than the journal can carry.
// - Every number read from the volume is checked before it sizes a table
//   or places a read; every check runs before the first write.
// - Block numbers are 32-bit on disk; a layout that would not fit is
//   refused or made smaller, never truncated.
//
// Layout (bs = block size, bpb = bs x 8, group g = [g x bpb, (g+1) x bpb)):
// blocks below superblockBlock = 65536 / bs are the first 64 KiB; then the
// superblock, group 0's bitmap, the journal's transaction area, the journal
// header; journalEnd is the first block after it (never past bpb). Group
// g >= 1 has its bitmap in its first block.
#pragma once

#include <cstdint>

#include "file/bitmap.h"
#include "resizer/counted_bitmap.h"
#include "resizer/fs_processor.h"
#include "resizer/remap_table.h"

namespace resizer {

class ReiserFSProcessor final : public FSProcessor {
public:
    ReiserFSProcessor();
    ~ReiserFSProcessor() override;

    uint32_t GetType() const override { return kFsReiserFS; }
    uint64_t ReadSuperblock() override;
    // Mode bit 1: nothing (GetBitmap reads the bitmaps itself). A recorded
    // description stands in for the counts; otherwise the tree scan.
    void ReadControlStructures(uint32_t mode, const VolumeInfo* recorded) override;
    void CalculateParameters(const FormatParameters& parameters, FSProcessor* source) override;
    void Resize(FSProcessor& source) override;
    void Format() override;
    void GetVolumeInfo(VolumeInfo& description) override;
    void SetVolumeInfo(const VolumeInfo& description) override;
    // 3.6 only (16 bytes at offset 100); a 3.5 volume or no label is left
    // alone without an error.
    void SetLabel(const FormatParameters& parameters) override;
    // One bit per block: the fixed area, every bitmap block, and the used
    // blocks of the bitmaps as the journal leaves them.
    void GetBitmap(Bitmap& used) override;

    // The journal view.
    // Home blocks [first, first + count) into the buffer, each mapped block
    // from its newest journal copy.
    void ReadBlocksMapped(uint32_t first, uint32_t count, uint8_t* buffer);
    // Block i of the list lands at offset i x bs; one read per run.
    void ReadBlockListMapped(const uint32_t* blocks, uint64_t count, uint8_t* buffer);
    // Loads the committed transactions into the map (no write).
    void LoadJournal();
    // The full read of the control structures.
    void TreeScan();

    // Layout values (valid after ReadSuperblock or CalculateParameters).
    uint32_t BlockSize() const { return sectorsPerBlock_ * sectorSize_; }
    uint32_t SuperblockBlock() const { return superblockBlock_; }
    uint32_t JournalEnd() const { return journalEnd_; }
    uint32_t JournalBlocks() const { return journalBlocks_; }
    uint32_t RootBlock() const { return rootBlock_; }
    uint32_t SafeShrinkBlocks() const { return safeShrinkBlocks_; }
    bool OldFormat() const { return oldFormat_; }
    bool Scanned() const { return scanned_; }
    const RemapTable& JournalMap() const { return journalMap_; }
    uint32_t NextDescriptor() const { return nextDescriptor_; }
    uint32_t LastTransaction() const { return lastTransaction_; }
    uint32_t NextMountId() const { return nextMountId_; }
    uint32_t ExtraLinks() const { return extraLinks_; }
    uint32_t SymlinkCount() const { return symlinkCount_; }
    uint32_t FifoCount() const { return fifoCount_; }
    uint32_t CharDeviceCount() const { return charDeviceCount_; }
    uint32_t BlockDeviceCount() const { return blockDeviceCount_; }
    uint32_t SocketCount() const { return socketCount_; }
    uint32_t WindowStart() const { return windowStart_; }
    uint32_t WindowEnd() const { return windowEnd_; }

    // Home numbers one transaction can name: what its descriptor and commit
    // block hold.
    static uint32_t MaxTransactionBlocks(uint32_t block_size) {
        return 2 * ((block_size - 24) / 4);
    }

private:
    uint32_t Bpb() const { return BlockSize() * 8; }
    // Used blocks that are not bitmap blocks (the fixed area included).
    uint64_t NonBitmapUsed() const;
    void SetJournalEnd(uint32_t journal_blocks) {
        journalBlocks_ = journal_blocks;
        journalEnd_ = superblockBlock_ + 3 + journal_blocks;
    }
    // The superblock fields a journal copy or the volume must agree on.
    bool SuperblockAgrees(const uint8_t* sb) const;
    void OldLayoutCheck();
    void FillSuperblock(uint8_t* sb) const;

    // Journal.
    uint32_t J0() const { return superblockBlock_ + 2; }
    bool ValidateTransaction(uint8_t* buffer, uint32_t p, uint32_t& stop_id, uint32_t min_mount);
    // room: journal blocks the transaction may take before the walk
    // would come round to where it began.
    bool LoadTransaction(uint8_t* buffer, uint32_t p, uint32_t min_id, uint32_t mount_id,
                         uint64_t room, uint32_t& length);
    void ReadBitmaps();

    // Tree.
    bool ProcessNode(uint8_t* node, bool rewrite);
    void CheckPointer(uint32_t p, bool as_node);

    // Target layout.
    uint64_t Avail();
    void PlanWindow(ReiserFSProcessor& source, int64_t shift);
    void ClearWindow(ReiserFSProcessor& source);

    // Relocation (on the source, with peer_ the target).
    uint32_t DataIndexToBlock(uint64_t i) const;
    uint64_t PackedIndex(uint32_t b) const;
    uint32_t WindowHole(uint64_t n) const;
    uint32_t PackedToTarget(uint64_t k) const;
    uint32_t RemapBlock(uint32_t b) const;
    bool BlockIsCopied(uint32_t b) const;
    void ReadAndPatch(uint32_t* list, uint64_t count, uint8_t* buffer);
    void CopyBatch(uint32_t* list, uint64_t count, uint8_t* buffer);
    void ResizeTo(ReiserFSProcessor& target);
    void FlushJournalHome();
    void ResizeInPlace(ReiserFSProcessor& target);
    void CopyOverlapping(ReiserFSProcessor& target, uint32_t* list, uint8_t* buffer, uint64_t t);
    void CopyApart(ReiserFSProcessor& target, uint32_t* list, uint8_t* buffer, uint64_t t);
    void FinishCopy(ReiserFSProcessor& target, uint8_t* buffer, uint64_t buffer_bytes,
                    uint32_t end_block);

    uint32_t superblockBlock_ = 0;
    uint32_t journalEnd_ = 0;
    uint32_t rootBlock_ = 0;
    // Used blocks outside the fixed area that are not bitmap blocks.
    Bitmap usedBlocks_;
    CountedBitmap usedRank_;
    // By rank: nodes that hold block pointers; blocks seen by the scan.
    Bitmap pointerNodes_;
    Bitmap seenBlocks_;
    ReiserFSProcessor* peer_ = nullptr;
    uint32_t journalBlocks_ = 0;
    uint32_t extraLinks_ = 0;
    uint32_t symlinkCount_ = 0, blockDeviceCount_ = 0, charDeviceCount_ = 0;
    uint32_t socketCount_ = 0, fifoCount_ = 0;
    uint32_t windowStart_ = 0, windowEnd_ = 0;
    uint32_t slotsBeforeWindow_ = 0, indexAtWindowEnd_ = 0;
    uint32_t usedBeforeWindow_ = 0, windowHoles_ = 0, displacedBlocks_ = 0;
    uint32_t firstWindowBitmap_ = 0;
    uint32_t safeShrinkBlocks_ = 0;
    uint32_t maxTransaction_ = 0;
    uint32_t nextDescriptor_ = 0, lastTransaction_ = 0, nextMountId_ = 0;
    bool scanned_ = false;
    bool journalLoaded_ = false;
    bool oldFormat_ = false;
    RemapTable journalMap_;
};

// Enter the processor in the factory table (type 2).
void RegisterReiserFSProcessor();

}  // namespace resizer

// The Reiser4 processor (type 1): recognises format-40 volumes of
// 4096-byte blocks, lists their used blocks from the checksummed on-disk
// bitmap, changes the label, and copies the volume unchanged through the
// copy-only base. It understands the wandered-log journal: a volume whose
// journal holds committed transactions not yet written to their places is
// imaged in its journal form (the journal blocks are stored, the blocks
// they will replace are not) and FinishRestore replays the journal onto
// the restored volume.
//
// Rules:
// - Every number read from the volume is little-endian and checked before
//   it places a read. Block numbers are 64-bit on disk and used only when
//   their high 32 bits are clear: while recognising, such a number is
//   "Invalid format"; inside the journal it is the log-format error.
// - The journal check runs completely before the replay writes anything;
//   a transaction that fails it is skipped with its claims dropped, older
//   valid ones are still replayed. A block claimed by a newer transaction
//   may appear in an older one only as a home block again (the newer data
//   wins) or as the same wandered block of the same home.
// - Every block the journal check reads is stored in an image, so the
//   check after a restore sees what the check before it saw.
// - The replay's block cache writes a dirty entry before it reuses it, and
//   the journal footer is written after every other replayed block, so an
//   interrupted replay can be run again.
// - SetLabel checks the master superblock before it writes it, and writes
//   the label into every backup copy of it that it finds (the checker
//   takes a disagreeing backup as damage).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "file/bitmap.h"
#include "resizer/noresize/no_resize_processor.h"
#include "resizer/sector_buffer.h"

namespace resizer {

class Reiser4Processor;

namespace Reiser4 {

constexpr uint32_t kBlockSize = 4096;
constexpr uint64_t kMasterBlock = 16;
constexpr uint64_t kFormatBlock = 17;
constexpr uint64_t kFirstBitmapBlock = 18;
constexpr uint64_t kJournalHeader = 19;
constexpr uint64_t kJournalFooter = 20;
constexpr uint64_t kStatusBlock = 21;
constexpr uint64_t kFirstFreeArea = 22;
// Blocks one bitmap block covers (its first word is the checksum).
constexpr uint64_t kBitsPerBitmap = kBlockSize * 8 - 32;
constexpr uint32_t kClean = 0xFFFFFFFF;

// The Adler-32 the bitmap blocks carry of their bytes after the first
// word.
uint32_t BitmapChecksum(const uint8_t* block);
// The block holding the bitmap bits of block b.
uint64_t BitmapBlockOf(uint64_t b);

// The write-back block cache of the journal replay: 128 entries of one
// block each, refilled by a clock hand.
class BlockCache {
public:
    static constexpr uint32_t kEntries = 128;

    explicit BlockCache(Reiser4Processor& processor);

    // The block's data; a destination other than kClean makes the entry
    // dirty: it is written there (and no other entry is any longer).
    uint8_t* Get(uint32_t block, uint32_t destination);
    // The newest content of a block that is written in place (bitmap,
    // superblocks): a pending write to it, else the block itself; the
    // entry is dirty afterwards.
    uint8_t* Current(uint32_t block);
    // More than half the entries locked: "Internal error: Cache block lock
    // failure".
    void Lock(uint32_t block, bool on);
    // Writes every dirty entry in increasing destination order.
    void Flush();

private:
    struct Entry {
        SectorBuffer buffer;
        uint32_t block = kClean;
        uint32_t destination = kClean;
        bool locked = false;
    };
    Entry* Find(uint32_t block);
    Entry& Refill(uint32_t block);
    void Assign(Entry& e, uint32_t destination);
    void Write(Entry& e);

    Reiser4Processor& processor_;
    std::vector<Entry> entries_;
    uint32_t hand_ = 0;
    uint32_t locked_ = 0;
};

}  // namespace Reiser4

class Reiser4Processor final : public NoResizeFSProcessor {
public:
    Reiser4Processor();
    ~Reiser4Processor() override;

    uint32_t GetType() const override { return kFsReiser4; }
    uint64_t ReadSuperblock() override;
    void ReadControlStructures(uint32_t mode, const VolumeInfo* recorded) override;
    void FinishRestore(const FormatParameters& parameters) override;
    void GetVolumeInfo(VolumeInfo& description) override;
    void SetVolumeInfo(const VolumeInfo& description) override;
    void SetLabel(const FormatParameters& parameters) override;
    // Hands the used-block vector over (it is loaded first when needed),
    // with the fixed area and every bitmap block marked.
    void GetBitmap(Bitmap& used) override;

    uint64_t RootBlock() const { return rootBlock_; }
    uint64_t LastCommitted() const { return lastCommitted_; }
    uint64_t LastFlushed() const { return lastFlushed_; }
    bool JournalClean() const { return lastCommitted_ == lastFlushed_; }

    // One block of the volume (the cache's transfers).
    void ReadBlock(uint64_t block, uint8_t* buffer);
    void WriteBlock(uint64_t block, const uint8_t* buffer);

private:
    friend class Reiser4Replay;
    void LoadUsedBlocks();
    void MarkUsed(uint64_t block, bool used);

    uint64_t masterBlock_ = Reiser4::kMasterBlock;
    uint64_t firstFreeArea_ = Reiser4::kFirstFreeArea;
    uint64_t rootBlock_ = 0;
    uint64_t lastCommitted_ = 0;
    uint64_t lastFlushed_ = 0;
    Bitmap used_;
    uint32_t reserved_[6] = {};
    bool loaded_ = false;
};

void RegisterReiser4Processor();

}  // namespace resizer

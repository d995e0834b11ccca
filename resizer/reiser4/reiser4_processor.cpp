/*
 * Reads a Reiser4 volume's superblocks, bitmap blocks and journal for an image, and completes such
 * a volume after a restore. ReadSuperblock comes first, because it sets the block geometry and the
 * journal positions that later reads use. LoadUsedBlocks builds the used-block vector and, if the
 * journal is not clean, has Reiser4Replay adjust it in memory; FinishRestore runs the same replay
 * against the volume itself. The two belong together: home blocks that accounting leaves out of
 * the image are filled from the journal when it is applied. BlockCache carries the replay's reads
 * and its delayed, sorted writes.
 */
#include "resizer/reiser4/reiser4_processor.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "processor/byte_order.h"
#include "resizer/processor_factory.h"

namespace resizer {

using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;
using Processor::Bytes::GetLe64;
using Processor::Bytes::PutLe32;
using Processor::Bytes::PutLe64;

namespace Reiser4 {

namespace {

constexpr char kMasterMagic[] = "ReIsEr4";
constexpr char kFormatMagic[] = "ReIsEr40FoRmAt";
constexpr char kStatusMagic[] = "ReiSeR4StATusBl";
constexpr char kTxMagic[] = "TxMagic4";
constexpr char kLogMagic[] = "LogMagc4";
// A log record is a 32-byte header followed by 16-byte pairs of home and wandered block: with
// 4096-byte blocks, (4096 - 32) / 16 = 254 pairs.
constexpr uint32_t kEntriesPerRecord = (kBlockSize - 32) / 16;
// Half the entries at most may be locked, so the search for an unlocked one in Refill comes to an
// end.
constexpr uint32_t kMaxLocked = BlockCache::kEntries / 2;

}  // namespace

// The first four bytes hold the checksum itself and are left out. The inner call yields Adler-32's
// starting value.
uint32_t BitmapChecksum(const uint8_t* block) {
    return uint32_t(adler32(adler32(0, nullptr, 0), block + 4, kBlockSize - 4));
}

// Bitmap block k describes the blocks from k * kBitsPerBitmap on and is itself the first of them.
// Only bitmap 0 lies elsewhere, inside the fixed area.
uint64_t BitmapBlockOf(uint64_t b) {
    const uint64_t k = b / kBitsPerBitmap;
    return k == 0 ? kFirstBitmapBlock : k * kBitsPerBitmap;
}

BlockCache::BlockCache(Reiser4Processor& processor) : processor_(processor), entries_(kEntries) {
    for (Entry& e : entries_) e.buffer.Allocate(kBlockSize, processor.SectorSize());
}

// Matches the block an entry was read from, not the one it will be written to; Current looks at
// destinations itself.
BlockCache::Entry* BlockCache::Find(uint32_t block) {
    for (Entry& e : entries_)
        if (e.block == block) return &e;
    return nullptr;
}

void BlockCache::Write(Entry& e) {
    const uint32_t at = e.destination;
    // Written before the entry is renamed: if the write throws, the entry stays dirty under its
    // old destination.
    processor_.WriteBlock(at, e.buffer.Data());
    // The entry now holds that block's content on disk; an older copy of
    // it elsewhere in the cache is stale.
    for (Entry& f : entries_)
        if (&f != &e && f.block == at) f.block = kClean;
    e.block = at;
    e.destination = kClean;
}

// Entries are reused in a circle by hand_. A pointer that Get or Current returned is good only
// until its entry comes round again, so callers finish with it before they ask for further blocks.
BlockCache::Entry& BlockCache::Refill(uint32_t block) {
    Entry& e = entries_[hand_];
    // An entry made dirty by a hit since the last flush still holds a
    // replayed block or a bitmap change: it is written before reuse.
    if (e.destination != kClean) Write(e);
    // The entry has no name while it is being read, so a failed read cannot leave it claiming a
    // block it does not hold.
    e.block = kClean;
    processor_.ReadBlock(block, e.buffer.Data());
    e.block = block;
    // Once round the circle, the pending writes go out together in block order, before their
    // entries are needed again.
    if (++hand_ == kEntries) {
        Flush();
        hand_ = 0;
    }
    while (entries_[hand_].locked) hand_ = (hand_ + 1) % kEntries;
    return e;
}

// Keeps the rule that at most one entry is bound for a given block, and that no other entry still
// passes for that block's content.
void BlockCache::Assign(Entry& e, uint32_t destination) {
    for (Entry& f : entries_) {
        if (&f == &e) continue;
        // A newer content for the destination supersedes the older one.
        if (f.destination == destination) f.destination = kClean;
        if (f.block == destination) f.block = kClean;
    }
    e.destination = destination;
}

// Returns the content of a block and, if a destination is given, schedules it to be written there.
// Get(500, 70) reads block 500 and marks it for block 70; a following Get(500, 90) finds that copy
// taken, strips its name and reads 500 again for 90.
uint8_t* BlockCache::Get(uint32_t block, uint32_t destination) {
    Entry* e = Find(block);
    if (e && destination != kClean && e->destination != kClean && e->destination != destination) {
        // The cached copy is on its way elsewhere: a second copy goes to
        // the new destination.
        e->block = kClean;
        e = nullptr;
    }
    if (!e) e = &Refill(block);
    if (destination != kClean) Assign(*e, destination);
    return e->buffer.Data();
}

// Returns the newest content of a block for changing in place and marks it to be written back.
// After Get(500, 70), Current(70) returns the pending copy of 500 and not what the disk still
// holds at 70.
uint8_t* BlockCache::Current(uint32_t block) {
    for (Entry& f : entries_)
        if (f.destination == block) return f.buffer.Data();
    Entry* e = Find(block);
    if (e && e->destination != kClean) {
        e->block = kClean;
        e = nullptr;
    }
    if (!e) e = &Refill(block);
    Assign(*e, block);
    return e->buffer.Data();
}

void BlockCache::Lock(uint32_t block, bool on) {
    Entry* e = Find(block);
    if (!e || e->locked == on) return;
    if (on && locked_ >= kMaxLocked)
        RaiseInternal(COMMON_HERE, "Internal error: Cache block lock failure");
    e->locked = on;
    locked_ = on ? locked_ + 1 : locked_ - 1;
}

void BlockCache::Flush() {
    std::vector<Entry*> dirty;
    for (Entry& e : entries_)
        if (e.destination != kClean) dirty.push_back(&e);
    std::sort(dirty.begin(), dirty.end(),
              [](const Entry* a, const Entry* b) { return a->destination < b->destination; });
    // Write changes only the destination of its own entry, so the collected list stays valid while
    // it is worked through.
    for (Entry* e : dirty) Write(*e);
}

}  // namespace Reiser4

using namespace Reiser4;

namespace {

std::unique_ptr<FSProcessor> MakeReiser4() {
    return std::make_unique<Reiser4Processor>();
}

[[noreturn]] void Corrupted(uint64_t where) {
    Raise(where, Err::BlockBitmapCorrupted);
}

// For damage to the chain of transaction heads, which ends the whole replay. A fault inside one
// transaction goes through Fail and costs only that transaction.
[[noreturn]] void LogFormat(uint64_t where) {
    RaiseInternal(where, "Internal error: Log replay: invalid log format");
}

// Raised and caught inside the journal check: the transaction is skipped.
class UnfinishedTransactions : public Error {
public:
    explicit UnfinishedTransactions(uint64_t where) : Error(where, Err::UnfinishedTransactions) {}
};

// The used-block count the format superblock must leave room for.
bool UsedCountSane(uint64_t blocks, uint64_t free_blocks) {
    // With 4096-byte blocks and 100000 blocks this gives 4 bitmaps, so at least 28 blocks must be
    // in use and at most 99972 may be free.
    const uint64_t bitmaps = (blocks + kBlockSize * 8 - 1) / (kBlockSize * 8);
    return free_blocks <= blocks && bitmaps + 24 <= blocks - free_blocks;
}

}  // namespace

void RegisterReiser4Processor() {
    ResizerFactoryTable::Set(kFsReiser4, &MakeReiser4);
}

// The journal of one volume: its committed transactions from the last
// flushed one on, checked, then replayed either into the used-block vector
// (accounting) or onto the volume (apply).
class Reiser4Replay {
public:
    explicit Reiser4Replay(Reiser4Processor& p) : p_(p), cache_(p) {}

    // Collect leaves the transactions oldest first, Check drops those that contradict newer ones,
    // and only the survivors reach the last step.
    void Run(bool apply) {
        Collect();
        Check();
        if (apply)
            Apply();
        else
            Account();
    }

private:
    struct Transaction {
        uint32_t head = 0;
        uint32_t total = 0;
        uint64_t firstRecord = 0;
        uint64_t freeBlocks = 0;
        uint64_t fileCount = 0;
        uint64_t nextObjectId = 0;
        std::vector<uint32_t> records;
        std::vector<std::pair<uint32_t, uint32_t>> entries;  // home, wandered
    };
    enum class Role : uint8_t { kOther, kHome, kWandered };
    // What a newer transaction uses a block for. The partner is the other block of its pair, and 0
    // for heads and log records.
    struct Claim {
        Role role;
        uint32_t partner;
    };

    // Transaction heads, log records and wandered blocks lie in the free
    // area and never on a bitmap block.
    bool JournalBlock(uint64_t b) const {
        return b >= kFirstFreeArea && b < p_.blockCount_ && !(b % kBitsPerBitmap == 0);
    }
    // A home block may lie in the fixed area, but not below the master superblock.
    bool TargetBlock(uint64_t b) const { return b >= kMasterBlock && b < p_.blockCount_; }

    const uint8_t* Read(uint32_t block) {
        // Remembered for Account, which must keep these blocks in the image.
        read_.push_back(block);
        return cache_.Get(block, kClean);
    }

    // Follows the heads backwards from the last committed one until the next link is the last
    // flushed one, then reverses the list.
    void Collect() {
        Bitmap seen(p_.blockCount_);
        uint64_t at = p_.lastCommitted_;
        for (;;) {
            // The range test comes first because it makes the bit lookup and the 32-bit casts
            // valid. The seen bits stop a chain that loops back on itself.
            if (!JournalBlock(at) || seen.Test(at)) LogFormat(COMMON_HERE);
            seen.Assign(at, true);
            const uint8_t* h = Read(uint32_t(at));
            if (std::memcmp(h, kTxMagic, 8) != 0) LogFormat(COMMON_HERE);
            Transaction t;
            t.head = uint32_t(at);
            t.total = GetLe32(h + 0x10);
            t.firstRecord = GetLe64(h + 0x20);
            t.freeBlocks = GetLe64(h + 0x28);
            t.fileCount = GetLe64(h + 0x30);
            t.nextObjectId = GetLe64(h + 0x38);
            const uint64_t previous = GetLe64(h + 0x18);
            txs_.push_back(std::move(t));
            if (previous == p_.lastFlushed_) break;
            at = previous;
        }
        std::reverse(txs_.begin(), txs_.end());
    }

    void Fail() { throw UnfinishedTransactions(COMMON_HERE); }

    // One transaction against the claims of the newer ones that passed.
    void CheckOne(Transaction& t, Bitmap& mine, std::vector<uint32_t>& marked) {
        // Each block may appear once in a transaction, whatever its role. The list of marked
        // blocks lets Check clear the shared vector again.
        auto take = [&](uint32_t b) {
            if (mine.Test(b)) Fail();
            mine.Assign(b, true);
            marked.push_back(b);
        };
        if (claims_.count(t.head)) Fail();
        take(t.head);
        uint64_t record = t.firstRecord;
        // The total includes the head, so a total of 3 allows two log records. The chain also ends
        // when a record links back to the head.
        for (uint32_t n = 1; n < t.total && record != t.head; ++n) {
            if (!JournalBlock(record) || claims_.count(uint32_t(record)) || mine.Test(record))
                Fail();
            take(uint32_t(record));
            const uint8_t* r = Read(uint32_t(record));
            if (std::memcmp(r, kLogMagic, 8) != 0) Fail();
            t.records.push_back(uint32_t(record));
            for (uint32_t i = 0; i < kEntriesPerRecord; ++i) {
                const uint8_t* e = r + 32 + size_t(i) * 16;
                const uint64_t home = GetLe64(e), wandered = GetLe64(e + 8);
                // A wandered block of 0 ends the list in this record; the next record may hold
                // more.
                if (wandered == 0) break;
                if (!JournalBlock(wandered) || !TargetBlock(home)) Fail();
                // An older transaction may share a wandered block with a newer one only for the
                // same home. If the newer one moves 500 to 70, an older 500 to 70 passes and 500
                // to 90 fails.
                const auto w = claims_.find(uint32_t(wandered));
                if (w != claims_.end() &&
                    (w->second.role != Role::kWandered || w->second.partner != home))
                    Fail();
                // An older home may be a newer home, which then simply wins, but not a newer head,
                // record or wandered block: replaying the older one would overwrite journal
                // content still needed.
                const auto h = claims_.find(uint32_t(home));
                if (h != claims_.end() && h->second.role != Role::kHome) Fail();
                take(uint32_t(wandered));
                take(uint32_t(home));
                t.entries.emplace_back(uint32_t(home), uint32_t(wandered));
            }
            record = GetLe64(r + 0x18);
        }
    }

    void Check() {
        Bitmap mine(p_.blockCount_);
        std::vector<Transaction> passed;
        // Newest first, so that the claims of newer transactions stand before an older one is
        // tested. One that fails leaves no claims behind.
        for (size_t i = txs_.size(); i-- > 0;) {
            Transaction& t = txs_[i];
            std::vector<uint32_t> marked;
            try {
                CheckOne(t, mine, marked);
            } catch (const UnfinishedTransactions&) {
                for (uint32_t b : marked) mine.Assign(b, false);
                continue;
            }
            for (uint32_t b : marked) mine.Assign(b, false);
            // emplace keeps a claim that is already there, so where transactions share a block the
            // newest one's claim remains.
            claims_.emplace(t.head, Claim{Role::kOther, 0});
            for (uint32_t r : t.records) claims_.emplace(r, Claim{Role::kOther, 0});
            for (auto [home, wandered] : t.entries) {
                claims_.emplace(wandered, Claim{Role::kWandered, home});
                claims_.emplace(home, Claim{Role::kHome, wandered});
            }
            passed.push_back(std::move(t));
        }
        // Back to oldest first, the order in which the replay must write.
        std::reverse(passed.begin(), passed.end());
        txs_ = std::move(passed);
    }

    // The image keeps the journal and leaves out the blocks the replay
    // overwrites; the fixed area and the bitmap blocks stay stored.
    void Account() {
        for (const Transaction& t : txs_) {
            p_.MarkUsed(t.head, true);
            for (uint32_t r : t.records) p_.MarkUsed(r, true);
            for (auto [home, wandered] : t.entries) {
                p_.MarkUsed(wandered, true);
                // The old content of a home block need not be stored, since its new content is in
                // the wandered block kept just above.
                if (home >= kFirstFreeArea && home % kBitsPerBitmap != 0) p_.MarkUsed(home, false);
            }
        }
        // Comes last because a head or record of a skipped transaction may be the home of one that
        // passed. The replay after a restore reads these blocks again, so they must be in the
        // image.
        for (uint32_t b : read_) p_.MarkUsed(b, true);
    }

    void SetBit(uint32_t block, bool used) {
        uint8_t* bitmap = cache_.Current(uint32_t(BitmapBlockOf(block)));
        const uint64_t bit = block % kBitsPerBitmap;
        uint8_t& byte = bitmap[4 + bit / 8];
        const uint8_t mask = uint8_t(1u << (bit % 8));
        byte = used ? uint8_t(byte | mask) : uint8_t(byte & ~mask);
        // The checksum is renewed after each changed bit, so a bitmap block that the cache writes
        // out between two changes is consistent.
        PutLe32(bitmap, BitmapChecksum(bitmap));
    }

    void Apply() {
        // Cancelling ends here, before the first cache call, because a mere read can already push
        // pending writes to the volume.
        p_.DisableCancel();
        for (const Transaction& t : txs_) {
            // The copies are only scheduled here. Going from oldest to newest, a later copy for
            // the same home replaces an earlier one that is still pending.
            for (auto [home, wandered] : t.entries) cache_.Get(wandered, home);
            // The bitmap changes go onto the newest bitmap content, which
            // may itself have come from the journal just now.
            for (auto [home, wandered] : t.entries) {
                SetBit(home, true);
                SetBit(wandered, false);
            }
            // With the contents on their way home, the records and the head become free space,
            // like the wandered blocks above.
            for (uint32_t r : t.records) SetBit(r, false);
            SetBit(t.head, false);
        }
        cache_.Flush();
        if (!txs_.empty()) {
            const Transaction& newest = txs_.back();
            // The newest transaction's counts go into the format superblock only if they fit the
            // volume; otherwise the superblock keeps the values it has.
            if (UsedCountSane(p_.blockCount_, newest.freeBlocks)) {
                uint8_t* format = cache_.Current(uint32_t(kFormatBlock));
                PutLe64(format + 0x08, newest.freeBlocks);
                PutLe64(format + 0x18, newest.nextObjectId);
                PutLe64(format + 0x20, newest.fileCount);
                p_.freeBlocks_ = newest.freeBlocks;
                cache_.Flush();
            }
        }
        // The footer last: until it is written the journal can be replayed
        // again.
        uint8_t* footer = cache_.Current(uint32_t(kJournalFooter));
        // Names the last committed transaction as flushed, even if some or all transactions were
        // skipped by the check.
        PutLe64(footer, p_.lastCommitted_);
        if (!txs_.empty()) {
            const Transaction& newest = txs_.back();
            PutLe64(footer + 0x08, newest.freeBlocks);
            PutLe64(footer + 0x10, newest.fileCount);
            PutLe64(footer + 0x18, newest.nextObjectId);
        }
        cache_.Flush();
        p_.lastFlushed_ = p_.lastCommitted_;
    }

    Reiser4Processor& p_;
    BlockCache cache_;
    std::vector<Transaction> txs_;
    std::unordered_map<uint32_t, Claim> claims_;
    std::vector<uint32_t> read_;
};

Reiser4Processor::Reiser4Processor() = default;
Reiser4Processor::~Reiser4Processor() = default;

void Reiser4Processor::ReadBlock(uint64_t block, uint8_t* buffer) {
    ReadSectors(block * sectorsPerBlock_, sectorsPerBlock_, buffer);
}

void Reiser4Processor::WriteBlock(uint64_t block, const uint8_t* buffer) {
    WriteSectors(block * sectorsPerBlock_, sectorsPerBlock_, buffer);
}

// Checks the superblocks one after another and takes the values over only at the end.
// InvalidFileSystem means that the volume may be of another type; ErrorInSuperblock means it was
// recognized but cannot be handled.
uint64_t Reiser4Processor::ReadSuperblock() {
    if (sectorSize_ == 0 || sectorSize_ > kBlockSize || kBlockSize % sectorSize_ != 0)
        throw InvalidFileSystem();
    // With 512-byte sectors a block has 8 sectors. The member sectorsPerBlock_ is set only after
    // the checks, so the reads here compute sector numbers from this local value.
    const uint32_t per_block = kBlockSize / sectorSize_;
    // The fixed area must fit before anything of it is read.
    if (fsSectors_ < kFirstFreeArea * per_block) throw InvalidFileSystem();
    SectorBuffer sector(sectorSize_, sectorSize_);
    uint8_t* s = sector.Data();

    ReadSectors(kMasterBlock * per_block, 1, s);
    if (std::memcmp(s, kMasterMagic, 7) != 0 || GetLe16(s + 0x12) != kBlockSize)
        throw InvalidFileSystem();
    const uint16_t format_plugin = GetLe16(s + 0x10);
    uint8_t label[16], uuid[16];
    std::memcpy(uuid, s + 0x14, 16);
    std::memcpy(label, s + 0x24, 16);

    ReadSectors(kFormatBlock * per_block, 1, s);
    if (std::memcmp(s + 0x34, kFormatMagic, 14) != 0 || format_plugin != 0)
        throw ErrorInSuperblock(COMMON_HERE, Err::UnsupportedFsVersion);
    const uint64_t blocks = GetLe64(s);
    const uint64_t free_blocks = GetLe64(s + 0x08);
    const uint64_t root = GetLe64(s + 0x10);
    // Numbers with high bits would alias other blocks by their low word.
    if ((blocks >> 32) != 0 || (free_blocks >> 32) != 0 || (root >> 32) != 0)
        throw InvalidFileSystem();
    // Both factors are small enough by now, below 2^32 and at most 4096, that the product cannot
    // overflow.
    if (blocks * per_block > fsSectors_)
        throw ErrorInSuperblock(COMMON_HERE, Err::InvalidPartitionSize);
    if (root <= kMasterBlock || root >= blocks || !UsedCountSane(blocks, free_blocks))
        throw InvalidFileSystem();

    ReadSectors(kStatusBlock * per_block, 1, s);
    if (std::memcmp(s, kStatusMagic, 15) != 0)
        throw ErrorInSuperblock(COMMON_HERE, Err::UnsupportedFsVersion);
    ReadSectors(kJournalHeader * per_block, 1, s);
    const uint64_t committed = GetLe64(s);
    ReadSectors(kJournalFooter * per_block, 1, s);
    const uint64_t flushed = GetLe64(s);

    sectorsPerBlock_ = per_block;
    std::memset(label_, 0, sizeof label_);
    std::memcpy(label_, label, sizeof label);
    std::memcpy(volumeId_, uuid, sizeof uuid);
    masterBlock_ = kMasterBlock;
    firstFreeArea_ = kFirstFreeArea;
    blockCount_ = blocks;
    freeBlocks_ = free_blocks;
    rootBlock_ = root;
    lastCommitted_ = committed;
    lastFlushed_ = flushed;
    // From here on the size is that of the file system, which may be smaller than the partition.
    fsSectors_ = blocks * per_block;
    // A vector loaded earlier belongs to the old superblock values and must be built anew.
    loaded_ = false;
    return fsSectors_;
}

// Changes the free count only when the bit really changes, so marking a block twice does not count
// it twice.
void Reiser4Processor::MarkUsed(uint64_t block, bool used) {
    if (used_.Test(block) == used) return;
    used_.Assign(block, used);
    if (used) {
        if (freeBlocks_ > 0) --freeBlocks_;
    } else {
        ++freeBlocks_;
    }
}

// Builds the used-block vector from the bitmap blocks and checks each one's checksum. Blocks of
// the fixed area must be marked used, as must the tree's root block.
void Reiser4Processor::LoadUsedBlocks() {
    used_.Init(blockCount_);
    SectorBuffer buffer(kBlockSize, sectorSize_);
    uint8_t* data = buffer.Data();
    const uint64_t bitmaps = (blockCount_ + kBitsPerBitmap - 1) / kBitsPerBitmap;
    for (uint64_t k = 0; k < bitmaps; ++k) {
        ReadBlock(k == 0 ? kFirstBitmapBlock : k * kBitsPerBitmap, data);
        if (GetLe32(data) != BitmapChecksum(data)) Corrupted(COMMON_HERE);
        const uint8_t* bits = data + 4;
        if (k == 0)
            for (uint64_t b = 0; b < kFirstFreeArea; ++b)
                if (!((bits[b / 8] >> (b % 8)) & 1)) Corrupted(COMMON_HERE);
        // Each bitmap block starts on a byte of the vector; the last one's
        // bits past the volume (set on disk) stay out.
        const uint64_t first = k * kBitsPerBitmap;
        // Whole bytes are copied and the rest is set bit by bit: with 1003 blocks left, 125 bytes
        // cover bits 0 to 999 and the loop takes 1000 to 1002.
        const uint64_t n = std::min<uint64_t>(kBitsPerBitmap, blockCount_ - first);
        std::memcpy(used_.Data() + first / 8, bits, size_t(n / 8));
        for (uint64_t j = n / 8 * 8; j < n; ++j)
            if ((bits[j / 8] >> (j % 8)) & 1) used_.Assign(first + j, true);
    }
    // The count from the bitmap replaces the superblock's. It must be in place before the replay,
    // whose MarkUsed calls adjust it.
    freeBlocks_ = blockCount_ - used_.CountSet(0);
    if (!used_.Test(rootBlock_)) Corrupted(COMMON_HERE);
    if (!JournalClean()) Reiser4Replay(*this).Run(false);
    // The bitmap tells nothing about files or directories, so a load leaves these counts at zero.
    fileCount_ = 0;
    directoryCount_ = 0;
    dataBytes_ = 0;
    std::memset(reserved_, 0, sizeof reserved_);
    // Set last, so a load that throws does not pass for a complete one.
    loaded_ = true;
}

// With mode bit 1, or with a recorded description, no bitmap is read here; GetBitmap loads it when
// it is asked for.
void Reiser4Processor::ReadControlStructures(uint32_t mode, const VolumeInfo* recorded) {
    if (mode & 1) return;
    if (!recorded) {
        LoadUsedBlocks();
        return;
    }
    freeBlocks_ = recorded->freeBlocks;
    fileCount_ = recorded->fileCount;
    directoryCount_ = recorded->directoryCount;
    dataBytes_ = recorded->dataBytes;
    std::memcpy(reserved_, recorded->objectCounts, sizeof reserved_);
}

// Rereads the superblock from the restored volume to get its journal positions, then applies the
// journal. This step is required: Account left the home blocks of the replayed transactions out of
// the image.
void Reiser4Processor::FinishRestore(const FormatParameters&) {
    ReadSuperblock();
    if (!JournalClean()) Reiser4Replay(*this).Run(true);
}

void Reiser4Processor::GetVolumeInfo(VolumeInfo& d) {
    FSProcessor::GetVolumeInfo(d);
    std::memcpy(d.objectCounts, reserved_, sizeof reserved_);
    // The root block travels in the 32-bit journalBlocks field, from which SetVolumeInfo takes it
    // back; a larger number would be cut off.
    if (rootBlock_ > UINT32_MAX) Raise(COMMON_HERE, Err::InvalidFormat);
    d.journalBlocks = uint32_t(rootBlock_);
}

void Reiser4Processor::SetVolumeInfo(const VolumeInfo& d) {
    FSProcessor::SetVolumeInfo(d);
    std::memcpy(reserved_, d.objectCounts, sizeof reserved_);
    rootBlock_ = d.journalBlocks;
    // 65536 / 4096 = 16. Set here so that SetLabel finds the master superblock without a
    // ReadSuperblock call before it.
    masterBlock_ = 65536 / kBlockSize;
}

void Reiser4Processor::SetLabel(const FormatParameters& p) {
    if (!p.labelGiven) return;
    DisableCancel();
    SectorBuffer block(kBlockSize, sectorSize_);
    uint8_t* m = block.Data();
    ReadBlock(masterBlock_, m);
    // The block must still be the master superblock before it is written.
    if (std::memcmp(m, kMasterMagic, 7) != 0 || GetLe16(m + 0x12) != kBlockSize)
        throw ErrorInSuperblock(COMMON_HERE, Err::InvalidFormat);
    // The backup copies (a version byte, then the master superblock) follow
    // the fixed area and the bitmap blocks; fsck takes a label the backups
    // disagree with as damage, so each block that is a backup of this
    // volume with the old label gets the new one. All are found before the
    // first write; the master is written last.
    std::vector<uint64_t> backups;
    SectorBuffer copy(kBlockSize, sectorSize_);
    uint8_t* c = copy.Data();
    auto is_backup = [&](uint64_t b) {
        ReadBlock(b, c);
        // The 0x34 bytes run from the magic to the end of the label (0x24 + 16), so the match
        // includes the volume's id and old label. The buffer m must therefore stay unchanged until
        // the search is over.
        return c[0] == 0 && std::memcmp(c + 1, m, 0x34) == 0;
    };
    if (is_backup(kFirstFreeArea)) backups.push_back(kFirstFreeArea);
    for (uint64_t b = kBitsPerBitmap + 1; b < blockCount_; b += kBitsPerBitmap)
        if (is_backup(b)) backups.push_back(b);
    for (uint64_t b : backups) {
        // The search has reused this buffer for other blocks, so the backup is read again. Its
        // fields lie one byte further on than in the master, behind the version byte.
        ReadBlock(b, c);
        std::memcpy(c + 1 + 0x24, p.label, 16);
        WriteBlock(b, c);
    }
    std::memcpy(m + 0x24, p.label, 16);
    WriteBlock(masterBlock_, m);
    std::memset(label_, 0, sizeof label_);
    std::memcpy(label_, p.label, 16);
}

void Reiser4Processor::GetBitmap(Bitmap& used) {
    if (!loaded_) LoadUsedBlocks();
    // The fixed area and the bitmap blocks count as used whatever the vector says. They are set
    // directly, not through MarkUsed, so the free count does not move.
    used_.SetRange(0, kFirstFreeArea, true);
    for (uint64_t b = kBitsPerBitmap; b < blockCount_; b += kBitsPerBitmap) used_.Assign(b, true);
    // The vector is handed over without a copy. What remains in used_ is the caller's old content,
    // so the flag is cleared and another call loads the blocks afresh.
    std::swap(used, used_);
    loaded_ = false;
}

}  // namespace resizer

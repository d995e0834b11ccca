// Copying an ext2/ext3 volume onto a planned target: to another disk or
// place, or grown, shrunk or moved in place. Both volumes are seen in one
// block-position space (a block's number plus its volume's offset); blocks
// that already lie in the target's data area stay, the others move, and
// inodes are renumbered where the target's inode tables differ.
//
// Order (each step reads what the later ones overwrite before they do):
//  - in place, the committed journal copies are written home first, so the
//    volume on disk is the replayed one;
//  - source data lying on target inode tables (DI) moves to free target
//    data blocks (FD), then onto used source inode-table blocks lying in the
//    target data area (ID); such an ID block trades places with its DI
//    block in one batch, both read before either is written, and its
//    inodes are later read from that new place;
//  - the inode tables are built (every inode renumbered and its block words
//    rewritten);
//  - the source data lying in target headers or past the target's end (DU)
//    moves; the indirect and directory blocks that stay are rewritten in
//    place;
//  - bitmaps, empty inode tables, the journal and the superblocks last.
// Before the first write, the whole block and inode mapping is checked to
// be one-to-one and inside the target; a failed check writes nothing.
#include <algorithm>
#include <cstring>
#include <ctime>

#include "file/bitmap.h"
#include "processor/byte_order.h"
#include "processor/random.h"
#include "resizer/counted_bitmap.h"
#include "resizer/ext2fs/ext2fs_layout.h"
#include "resizer/ext2fs/ext2fs_processor.h"
#include "resizer/generic/block_copier.h"
#include "resizer/sector_buffer.h"

namespace resizer {

using namespace Ext2Layout;
using Processor::Bytes::GetBe32;
using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;
using Processor::Bytes::PutBe32;
using Processor::Bytes::PutLe16;
using Processor::Bytes::PutLe32;

namespace {

constexpr uint64_t kNone = CountedBitmap::kNone;
constexpr uint32_t kRBlocksCount = 8, kLastCheck = 64, kJournalUuid = 208, kHashSeed = 236,
                   kJnlBackupType = 253, kJnlBlocks = 268, kIFlags = 32;
constexpr uint32_t kIndexFlag = 0x1000;

// A set over the position space with its rank index.
struct CountedSet {
    Bitmap bits;
    CountedBitmap index;
    uint64_t count = 0;

    void Index() {
        index.Build(bits);
        count = index.CountSet(0, bits.Size());
    }
    bool Test(uint64_t pos) const { return bits.Test(pos); }
    uint64_t Rank(uint64_t pos) const { return index.CountSet(0, pos); }
    uint64_t Find(uint64_t rank) const {
        return rank < count ? index.FindSet(rank, 0, bits.Size()) : kNone;
    }
};

// Calls f(begin, end) for every run of set bits of a map.
template <typename F>
void ForEachSetRun(const Bitmap& map, F f) {
    const uint64_t size = map.Size();
    for (uint64_t b = size ? map.FindSet(0, 0) : Bitmap::kNone; b != Bitmap::kNone;) {
        uint64_t e = map.FindClear(b, 0, size);
        if (e == Bitmap::kNone) e = size;
        f(b, e);
        b = e < size ? map.FindSet(e, 0) : Bitmap::kNone;
    }
}

}  // namespace

class Ext2Relocation {
public:
    Ext2Relocation(Ext2fsProcessor& source, Ext2fsProcessor& target) : S(source), T(target) {}
    void Run();

private:
    // Position of a source / target block, and the inode-table index at a
    // position (kNone when the position holds none).
    uint64_t SourceTablePos(uint64_t k) const {
        return uint64_t(S.InodeTableOf(uint32_t(k / S.inodeTableBlocks_))) +
               k % S.inodeTableBlocks_ + os_;
    }
    uint64_t TargetTablePos(uint64_t k) const {
        return uint64_t(T.InodeTableOf(uint32_t(k / T.inodeTableBlocks_))) +
               k % T.inodeTableBlocks_ + ot_;
    }
    uint64_t SourceTableAt(uint64_t pos) const;
    uint64_t TargetTableAt(uint64_t pos) const;

    void BuildSets();
    void BuildInternalNumbering();
    uint64_t InodeSrc2Int(uint64_t inode) const;
    uint64_t InodeInt2Src(uint64_t y) const;
    bool InternalUsed(uint64_t y) const;
    uint64_t UsedBelow(uint64_t y) const;
    uint64_t FindFreeInternal(uint64_t c) const;
    uint64_t TargetIndexOfInternal(uint64_t block) const;
    uint64_t InternalOfTargetIndex(uint64_t index) const;
    uint32_t RemapInode(uint64_t inode) const;
    uint32_t RemapBlock(uint64_t block) const;
    uint64_t Destination(uint64_t rank) const;
    void CheckMapping();

    void WriteJournalHome();
    void RewriteBlock(uint32_t block, uint8_t* data) const;
    void RewriteDirectory(uint8_t* data) const;
    void CopyMovedBlocks(const CountedSet& set, bool with_id, const char* missing);
    void BuildInodeTables();
    void TransformInode(uint64_t si, const uint8_t* in, uint64_t ti, uint8_t* out);
    void RewriteStaying();
    void WriteBitmapsAndTables();
    void ResetJournal();

    Ext2fsProcessor& S;
    Ext2fsProcessor& T;
    uint32_t bs_ = 0, ipb_ = 0;
    uint64_t os_ = 0, ot_ = 0, n_ = 0;
    bool overlap_ = false;
    uint64_t r_ = 0;   // reserved inode-table blocks
    uint64_t ti_ = 0;  // target inode count
    Bitmap p_, u_, nt_, dt_;
    CountedSet di_, du_, ii_, id_, iu_, fd_, fi_;
    uint64_t m_ = 0;
    uint64_t newJournal_ = 0;
    uint64_t staying_ = 0;
    bool keptJournal_ = false;
    bool resetJournal_ = false;
    // Internal numbering: the source inode-table index of every internal
    // block and the used internal inodes before each.
    std::vector<uint64_t> internalSrc_;
    std::vector<uint64_t> usedBefore_;
    uint64_t ib_ = 0;
    uint64_t fill_ = 0;
    // Work buffer.
    SectorBuffer buffer_;
    std::vector<uint32_t> list_;
    uint64_t batch_ = 0;
    SectorBuffer reserved_;
};

uint64_t Ext2Relocation::SourceTableAt(uint64_t pos) const {
    if (pos < os_ || pos - os_ >= S.blockCount_ || pos - os_ < S.firstDataBlock_) return kNone;
    const uint64_t b = pos - os_;
    const uint32_t g = uint32_t((b - S.firstDataBlock_) / S.blocksPerGroup_);
    if (g >= S.groupCount_) return kNone;
    const uint64_t t = S.InodeTableOf(g);
    if (b < t || b >= t + S.inodeTableBlocks_) return kNone;
    return uint64_t(g) * S.inodeTableBlocks_ + (b - t);
}

uint64_t Ext2Relocation::TargetTableAt(uint64_t pos) const {
    if (pos < ot_ || pos - ot_ >= T.blockCount_ || pos - ot_ < T.firstDataBlock_) return kNone;
    const uint64_t b = pos - ot_;
    const uint32_t g = uint32_t((b - T.firstDataBlock_) / T.blocksPerGroup_);
    if (g >= T.groupCount_) return kNone;
    const uint64_t t = T.InodeTableOf(g);
    if (b < t || b >= t + T.inodeTableBlocks_) return kNone;
    return uint64_t(g) * T.inodeTableBlocks_ + (b - t);
}

void Ext2Relocation::BuildSets() {
    n_ = std::max(S.blockCount_ + os_, T.blockCount_ + ot_);
    p_.Init(n_);
    u_.Init(n_);
    nt_.Init(n_);
    dt_.Init(n_);
    for (const Bitmap* map : {&S.blockMap_, &S.indirectMap_})
        ForEachSetRun(*map, [&](uint64_t b, uint64_t e) { p_.SetRange(b + os_, e + os_, true); });
    const uint64_t source_tables = uint64_t(S.groupCount_) * S.inodeTableBlocks_;
    for (uint64_t k = r_; k < source_tables; ++k)
        if (S.inodeMap_.CountSet(k * ipb_, (k + 1) * ipb_) != 0) u_.Assign(SourceTablePos(k), true);
    for (uint32_t g = 0; g < T.groupCount_; ++g) {
        const uint64_t first = uint64_t(g) * T.inodeTableBlocks_;
        const uint64_t table = uint64_t(T.InodeTableOf(g)) + ot_;
        const uint64_t skip = first < r_ ? std::min<uint64_t>(r_ - first, T.inodeTableBlocks_) : 0;
        nt_.SetRange(table + skip, table + T.inodeTableBlocks_, true);
        dt_.SetRange(table + T.inodeTableBlocks_, uint64_t(T.GroupEnd(g)) + ot_, true);
    }
    for (CountedSet* s : {&di_, &du_, &ii_, &id_, &iu_, &fd_, &fi_}) s->bits.Init(n_);
    // Byte-wise: every vector has the same size and zero padding.
    const size_t bytes = size_t((n_ + 7) / 8);
    const uint8_t *P = p_.Data(), *U = u_.Data(), *N = nt_.Data(), *D = dt_.Data();
    for (size_t i = 0; i < bytes; ++i) {
        const uint8_t other = uint8_t(~D[i] & ~N[i]);
        di_.bits.Data()[i] = P[i] & N[i];
        du_.bits.Data()[i] = P[i] & other;
        ii_.bits.Data()[i] = U[i] & N[i];
        id_.bits.Data()[i] = U[i] & D[i];
        iu_.bits.Data()[i] = U[i] & other;
        fd_.bits.Data()[i] = uint8_t(D[i] & ~P[i] & ~U[i]);
        fi_.bits.Data()[i] = uint8_t(N[i] & ~P[i] & ~U[i]);
    }
    for (CountedSet* s : {&di_, &du_, &ii_, &id_, &iu_, &fd_, &fi_}) s->Index();
    m_ = std::min(fd_.count, di_.count);
}

void Ext2Relocation::BuildInternalNumbering() {
    ib_ = r_ + ii_.count + id_.count + iu_.count;
    internalSrc_.assign(size_t(ib_), 0);
    for (uint64_t k = 0; k < r_; ++k) internalSrc_[size_t(k)] = k;
    uint64_t at = r_;
    for (const CountedSet* s : {&ii_, &id_, &iu_})
        for (uint64_t pos = s->bits.FindSet(0, 0); pos != Bitmap::kNone;
             pos = s->bits.FindSet(pos + 1, 0)) {
            const uint64_t k = SourceTableAt(pos);
            if (k == kNone)
                RaiseInternal(COMMON_HERE, "Internal error: invalid inode in InodeInt2Src");
            internalSrc_[size_t(at++)] = k;
        }
    usedBefore_.assign(size_t(ib_) + 1, 0);
    for (uint64_t b = 0; b < ib_; ++b) {
        const uint64_t k = internalSrc_[size_t(b)];
        usedBefore_[size_t(b + 1)] =
            usedBefore_[size_t(b)] + S.inodeMap_.CountSet(k * ipb_, (k + 1) * ipb_);
    }
    const uint64_t beyond = usedBefore_[size_t(ib_)] - UsedBelow(ti_);
    fill_ = FindFreeInternal(beyond);
}

uint64_t Ext2Relocation::InodeSrc2Int(uint64_t inode) const {
    if (inode >= S.inodeCount_)
        RaiseInternal(COMMON_HERE, "Internal error: invalid inode in InodeSrc2Int");
    if (!S.inodeMap_.Test(inode))
        RaiseInternal(COMMON_HERE, "Internal error: free inode in InodeSrc2Int");
    const uint64_t k = inode / ipb_;
    if (k < r_) return inode;
    const uint64_t pos = SourceTablePos(k);
    uint64_t block;
    if (ii_.Test(pos))
        block = r_ + ii_.Rank(pos);
    else if (id_.Test(pos))
        block = r_ + ii_.count + id_.Rank(pos);
    else if (iu_.Test(pos))
        block = r_ + ii_.count + id_.count + iu_.Rank(pos);
    else
        RaiseInternal(COMMON_HERE, "Internal error: free inode in InodeSrc2Int");
    return block * ipb_ + inode % ipb_;
}

uint64_t Ext2Relocation::InodeInt2Src(uint64_t y) const {
    if (y / ipb_ >= ib_)
        RaiseInternal(COMMON_HERE, "Internal error: invalid inode in InodeInt2Src");
    return internalSrc_[size_t(y / ipb_)] * ipb_ + y % ipb_;
}

bool Ext2Relocation::InternalUsed(uint64_t y) const {
    return y / ipb_ < ib_ && S.inodeMap_.Test(InodeInt2Src(y));
}

uint64_t Ext2Relocation::UsedBelow(uint64_t y) const {
    const uint64_t b = y / ipb_;
    if (b >= ib_) return usedBefore_[size_t(ib_)];
    const uint64_t k = internalSrc_[size_t(b)];
    return usedBefore_[size_t(b)] + S.inodeMap_.CountSet(k * ipb_, k * ipb_ + y % ipb_);
}

uint64_t Ext2Relocation::FindFreeInternal(uint64_t c) const {
    // Free internal inodes before block b grow with b; the last block
    // whose count does not exceed c holds the answer.
    auto free_before = [&](uint64_t b) { return b * ipb_ - usedBefore_[size_t(b)]; };
    uint64_t lo = 0, hi = ib_;
    while (lo < hi) {
        const uint64_t mid = (lo + hi + 1) / 2;
        if (free_before(mid) <= c)
            lo = mid;
        else
            hi = mid - 1;
    }
    uint64_t left = c - free_before(lo);
    if (lo == ib_) return ib_ * ipb_ + left;
    const uint64_t k = internalSrc_[size_t(lo)];
    for (uint64_t s = 0; s < ipb_; ++s) {
        if (S.inodeMap_.Test(k * ipb_ + s)) continue;
        if (left == 0) return lo * ipb_ + s;
        --left;
    }
    RaiseInternal(COMMON_HERE, "Internal error: invalid calculated inode in RemapInode");
}

uint64_t Ext2Relocation::TargetIndexOfInternal(uint64_t block) const {
    if (block < r_) return block;
    const uint64_t k = block - r_;
    uint64_t pos = kNone;
    if (k < ii_.count) {
        pos = ii_.Find(k);
    } else {
        const uint64_t j = k - ii_.count;
        const uint64_t d = di_.count;
        if (j < d)
            pos = di_.Find(j < d - m_ ? j + m_ : j - (d - m_));
        else
            pos = fi_.Find(j - d);
    }
    const uint64_t index = pos == kNone ? kNone : TargetTableAt(pos);
    if (index == kNone)
        RaiseInternal(COMMON_HERE, "Internal error: invalid calculated inode in RemapInode");
    return index;
}

uint64_t Ext2Relocation::InternalOfTargetIndex(uint64_t index) const {
    if (index < r_) return index;
    const uint64_t pos = TargetTablePos(index);
    if (ii_.Test(pos)) return r_ + ii_.Rank(pos);
    if (di_.Test(pos)) {
        const uint64_t d = di_.Rank(pos);
        const uint64_t j = d >= m_ ? d - m_ : d + (di_.count - m_);
        return r_ + ii_.count + j;
    }
    if (fi_.Test(pos)) return r_ + ii_.count + di_.count + fi_.Rank(pos);
    RaiseInternal(COMMON_HERE, "Internal error: invalid inode in DestInodeIsUsed");
}

uint32_t Ext2Relocation::RemapInode(uint64_t inode) const {
    uint64_t y = InodeSrc2Int(inode);
    if (y >= ti_) y = FindFreeInternal(UsedBelow(y) - UsedBelow(ti_));
    const uint64_t t = TargetIndexOfInternal(y / ipb_) * ipb_ + y % ipb_;
    if (t >= ti_)
        RaiseInternal(COMMON_HERE, "Internal error: invalid calculated inode in RemapInode");
    return uint32_t(t);
}

uint64_t Ext2Relocation::Destination(uint64_t rank) const {
    const uint64_t pos = rank < fd_.count ? fd_.Find(rank) : id_.Find(rank - fd_.count);
    if (pos == kNone) RaiseInternal(COMMON_HERE, "Internal error: invalid block after remap");
    return pos;
}

uint32_t Ext2Relocation::RemapBlock(uint64_t block) const {
    if (block == 0 || block >= S.blockCount_)
        RaiseInternal(COMMON_HERE, "Internal error: invalid block in Ext2fsProcessor::RemapBlock");
    const uint64_t pos = block + os_;
    if (!p_.Test(pos))
        RaiseInternal(COMMON_HERE, "Internal error: free block in Ext2fsProcessor::RemapBlock");
    uint64_t dest = pos;
    if (!dt_.Test(pos)) {
        const uint64_t r = nt_.Test(pos) ? di_.Rank(pos) : di_.count + du_.Rank(pos);
        dest = Destination(r);
    }
    if (dest < ot_ || dest - ot_ >= T.blockCount_)
        RaiseInternal(COMMON_HERE, "Internal error: invalid block after remap");
    return uint32_t(dest - ot_);
}

void Ext2Relocation::CheckMapping() {
    // Room for everything that moves, and for every used inode.
    const uint64_t moved = di_.count + du_.count + newJournal_;
    if (fd_.count + id_.count < moved || id_.count + m_ < di_.count)
        Raise(COMMON_HERE, Err::ResizeImpossible);
    const uint64_t used_inodes = usedBefore_[size_t(ib_)];
    if (used_inodes > ti_) Raise(COMMON_HERE, Err::ResizeImpossible);
    // The planned counts must be what the maps hold, or the bitmaps written
    // at the end would disagree with the superblock.
    const uint64_t referenced = p_.CountSet(0, n_);
    const uint64_t data_area = dt_.CountSet(0, n_);
    if (referenced + newJournal_ != T.usedDataBlocks_ || used_inodes != T.usedInodes_ ||
        data_area != referenced + newJournal_ + T.freeBlocks_)
        RaiseInternal(COMMON_HERE, "Internal error: ext2fs parameters are incorrectly calculated");
    // One-to-one, inside the target's data area. The blocks already in it
    // keep their place (run by run); each other one is mapped.
    {
        Bitmap seen(T.blockCount_), stay(n_), moves(n_);
        const size_t bytes = size_t((n_ + 7) / 8);
        for (size_t i = 0; i < bytes; ++i) {
            stay.Data()[i] = p_.Data()[i] & dt_.Data()[i];
            moves.Data()[i] = uint8_t(p_.Data()[i] & ~dt_.Data()[i]);
        }
        ForEachSetRun(stay, [&](uint64_t a, uint64_t b) {
            if (a <= os_ || a < ot_ || b - ot_ > T.blockCount_ || seen.CountSet(a - ot_, b - ot_))
                RaiseInternal(COMMON_HERE, "Internal error: invalid block after remap");
            seen.SetRange(a - ot_, b - ot_, true);
        });
        for (uint64_t pos = moves.FindSet(0, 0); pos != Bitmap::kNone;
             pos = moves.FindSet(pos + 1, 0)) {
            const uint32_t t = RemapBlock(pos - os_);
            if (!dt_.Test(uint64_t(t) + ot_) || seen.Test(t))
                RaiseInternal(COMMON_HERE, "Internal error: invalid block after remap");
            seen.Assign(t, true);
        }
        for (uint64_t r = di_.count + du_.count; r < moved; ++r) {
            const uint64_t pos = Destination(r);
            if (pos < ot_ || seen.Test(pos - ot_))
                RaiseInternal(COMMON_HERE, "Internal error: invalid block journal");
            seen.Assign(pos - ot_, true);
        }
    }
    {
        Bitmap seen(ti_);
        for (uint64_t i = S.inodeMap_.FindSet(0, 0); i != Bitmap::kNone;
             i = S.inodeMap_.FindSet(i + 1, 0)) {
            const uint32_t t = RemapInode(i);
            if (seen.Test(t))
                RaiseInternal(COMMON_HERE,
                              "Internal error: invalid calculated inode in RemapInode");
            seen.Assign(t, true);
        }
    }
}

void Ext2Relocation::WriteJournalHome() {
    const size_t total = S.journalMap_.CommittedCount();
    uint8_t* data = buffer_.Data();
    for (size_t i = 0; i < total;) {
        const size_t n = size_t(std::min<uint64_t>(batch_, total - i));
        for (size_t k = 0; k < n; ++k) {
            list_[k] = S.journalMap_.KeyAt(i + k);
            S.ReadBlocksRemapped(list_[k], 1, data + k * bs_);
        }
        S.WriteBlockList(list_.data(), n, data);
        T.copiedSectors_.fetch_add(uint64_t(n) * S.sectorsPerBlock_, std::memory_order_relaxed);
        T.ReportProgress();
        i += n;
    }
    S.journalMap_.Clear();
}

void Ext2Relocation::RewriteDirectory(uint8_t* data) const {
    const bool types = (T.features_ & Ext2fsProcessor::kFileType) != 0;
    for (uint32_t offset = 0; offset < bs_;) {
        const uint32_t remaining = bs_ - offset;
        uint8_t* e = data + offset;
        if (remaining < 8)
            RaiseInternal(COMMON_HERE, "Internal error: EXT2 directory became corrupted");
        const uint32_t inode = GetLe32(e);
        const uint32_t rec_len = GetLe16(e + 4);
        if (rec_len < 8u + e[6] || rec_len > remaining || rec_len % 4 != 0 || inode > S.inodeCount_)
            RaiseInternal(COMMON_HERE, "Internal error: EXT2 directory became corrupted");
        if (inode != 0) {
            // A name of an orphan released by the scan is dropped with it.
            if (!S.inodeMap_.Test(inode - 1))
                PutLe32(e, 0);
            else
                PutLe32(e, RemapInode(inode - 1) + 1);
        }
        if (S.switchFileTypes_) {
            const uint32_t now = GetLe32(e);
            e[7] = types && now != 0 ? uint8_t(S.fileTypes_.Get(inode - 1)) : 0;
        }
        offset += rec_len;
    }
}

void Ext2Relocation::RewriteBlock(uint32_t block, uint8_t* data) const {
    const bool indirect = S.indirectMap_.Test(block);
    if (!indirect) return;
    if (S.blockMap_.Test(block)) {
        RewriteDirectory(data);
        return;
    }
    for (uint32_t k = 0; k < S.pointersPerBlock_; ++k) {
        const uint32_t b = GetLe32(data + 4 * k);
        if (b != 0) PutLe32(data + 4 * k, RemapBlock(b));
    }
}

void Ext2Relocation::CopyMovedBlocks(const CountedSet& set, bool with_id, const char* missing) {
    BlockCopier copier;
    copier.Init(list_.data(), batch_, buffer_.Data(), T, S.disk_);
    std::vector<uint32_t> sources(static_cast<size_t>(batch_));
    std::vector<uint8_t> rewrite(static_cast<size_t>(batch_));
    uint64_t next = 0, next_id = 0, taken = 0;
    while (taken < set.count) {
        BlockCopier::Slot& slot = copier.Current();
        uint64_t c = 0;
        while (taken < set.count && c + (with_id ? 2 : 1) <= slot.capacity) {
            const uint64_t pos =
                next < set.bits.Size() ? set.bits.FindSet(next, 0) : uint64_t(Bitmap::kNone);
            if (pos == Bitmap::kNone) RaiseInternal(COMMON_HERE, missing);
            next = pos + 1;
            const uint32_t b = uint32_t(pos - os_);
            sources[size_t(c)] = b;
            slot.list[c] = RemapBlock(b);
            rewrite[size_t(c)] = 1;
            ++c;
            if (with_id && taken >= m_) {
                // The inode-table block that takes this block's place; its
                // inodes are read from here when the tables are built.
                const uint64_t idpos = next_id < id_.bits.Size() ? id_.bits.FindSet(next_id, 0)
                                                                 : uint64_t(Bitmap::kNone);
                if (idpos == Bitmap::kNone)
                    RaiseInternal(COMMON_HERE, "Internal error: DI.Find() failed #2");
                next_id = idpos + 1;
                sources[size_t(c)] = uint32_t(idpos - os_);
                slot.list[c] = uint32_t(pos - ot_);
                rewrite[size_t(c)] = 0;
                ++c;
            }
            ++taken;
        }
        // Read in runs of consecutive blocks, then renumber.
        for (uint64_t i = 0; i < c;) {
            uint64_t n = 1;
            while (i + n < c && sources[size_t(i + n)] == sources[size_t(i)] + n) ++n;
            S.ReadBlocksRemapped(sources[size_t(i)], uint32_t(n), slot.buffer + i * bs_);
            i += n;
        }
        for (uint64_t i = 0; i < c; ++i)
            if (rewrite[size_t(i)]) RewriteBlock(sources[size_t(i)], slot.buffer + i * bs_);
        copier.Submit(c);
    }
    copier.Finish();
    copier.Release();
}

void Ext2Relocation::TransformInode(uint64_t si, const uint8_t* in, uint64_t ti, uint8_t* out) {
    std::memcpy(out, in, kInodeSizeBytes);
    if (si == kBadBlocksIndex || si == kResizeIndex) {
        std::memset(out, 0, kInodeSizeBytes);
        return;
    }
    const bool source_journal = S.journalIndex_ >= 0 && uint64_t(S.journalIndex_) == si;
    if (source_journal && !keptJournal_) {
        if (si == kJournalIndex) {
            std::memset(out, 0, kInodeSizeBytes);
        } else {
            // An ordinary inode kept its journal: it stays, empty.
            const uint32_t now = GetLe32(T.sb_.data() + kLastCheck);
            PutLe32(out + kISize, 0);
            PutLe32(out + kIBlocks, 0);
            std::memset(out + kIBlock, 0, kPointers * 4);
            PutLe32(out + kIDirAcl, 0);
            PutLe32(out + kIFlags, GetLe32(out + kIFlags) & ~0x50u);
            PutLe32(out + 8, now);
            PutLe32(out + 16, now);
        }
    }
    if (ti == kJournalIndex && T.newJournal_) {
        T.BuildJournalInode(out);
    } else if (!(source_journal && !keptJournal_)) {
        if (S.dropDirIndex_) PutLe32(out + kIFlags, GetLe32(out + kIFlags) & ~kIndexFlag);
        const uint32_t acl = GetLe32(out + kIFileAcl);
        if (acl != 0) PutLe32(out + kIFileAcl, RemapBlock(acl));
        const uint64_t blocks = GetLe32(out + kIBlocks) / (bs_ / 512);
        // Inodes without blocks of their own keep their words: the text of
        // a short symbolic link, a device number.
        if (blocks > (acl != 0 ? 1u : 0u))
            for (uint32_t k = 0; k < kPointers; ++k) {
                const uint32_t b = GetLe32(out + kIBlock + 4 * k);
                if (b != 0) PutLe32(out + kIBlock + 4 * k, RemapBlock(b));
            }
    }
    if ((GetLe16(out + kIMode) & kTypeMask) == kTypeDir) {
        uint8_t* d = T.MutableDescriptor(uint32_t(ti / T.inodesPerGroup_));
        PutLe16(d + 16, uint16_t(GetLe16(d + 16) + 1));
    }
    if ((source_journal && keptJournal_) || (ti == kJournalIndex && T.newJournal_)) {
        uint8_t* b = T.sb_.data();
        b[kJnlBackupType] = 1;
        std::memcpy(b + kJnlBlocks, out + kIBlock, kPointers * 4);
        PutLe32(b + kJnlBlocks + 15 * 4, GetLe32(out + kIDirAcl));
        PutLe32(b + kJnlBlocks + 16 * 4, GetLe32(out + kISize));
        std::memset(b + kJournalUuid, 0, 16);
        PutLe32(b + kJournalInum, uint32_t(ti + 1));
    }
}

void Ext2Relocation::BuildInodeTables() {
    BlockCopier copier;
    copier.Init(list_.data(), batch_, buffer_.Data(), T, S.disk_);
    SectorBuffer in(bs_, S.sectorSize_), fill(bs_, S.sectorSize_);
    uint64_t fill_block = kNone;
    uint64_t cursor = ti_;  // the next internal inode at or beyond ti_ to look at
    auto next_beyond = [&]() -> uint64_t {
        for (; cursor / ipb_ < ib_; ++cursor)
            if (InternalUsed(cursor)) return cursor++;
        RaiseInternal(COMMON_HERE, "Internal error: invalid calculated inode in RemapInode");
    };
    const uint64_t id_moved = di_.count - m_;  // ID ranks read from their new place
    const uint64_t end = std::min<uint64_t>(ti_ / ipb_, ib_);
    uint64_t c = 0;
    for (uint64_t x = 0; x < end; ++x) {
        // The source block of internal block x.
        const uint8_t* src = nullptr;
        if (x < r_) {
            src = S.reservedTable_.data() + x * bs_;
        } else {
            uint64_t pos = SourceTablePos(internalSrc_[size_t(x)]);
            const uint64_t k = x - r_;
            if (k >= ii_.count && k - ii_.count < id_.count && k - ii_.count < id_moved)
                pos = di_.Find(m_ + (k - ii_.count));
            S.ReadBlocksRemapped(uint32_t(pos - os_), 1, in.Data());
            src = in.Data();
        }
        const uint64_t tindex = TargetIndexOfInternal(x);
        uint8_t* out;
        if (x < r_) {
            out = reserved_.Data() + tindex * bs_;
        } else {
            BlockCopier::Slot& slot = copier.Current();
            out = slot.buffer + c * bs_;
            slot.list[c] = uint32_t(TargetTablePos(tindex) - ot_);
        }
        std::memset(out, 0, bs_);
        const uint64_t k = internalSrc_[size_t(x)];
        for (uint64_t s = 0; s < ipb_; ++s) {
            const uint64_t y = x * ipb_ + s;
            const uint64_t ti = tindex * ipb_ + s;
            uint8_t* slot_bytes = out + s * kInodeSizeBytes;
            const uint64_t si = k * ipb_ + s;
            if (S.inodeMap_.Test(si)) {
                TransformInode(si, src + s * kInodeSizeBytes, ti, slot_bytes);
            } else if (y < fill_) {
                const uint64_t z = next_beyond();
                const uint64_t zs = InodeInt2Src(z);
                if (z / ipb_ != fill_block) {
                    fill_block = z / ipb_;
                    const uint64_t zpos = SourceTablePos(internalSrc_[size_t(fill_block)]);
                    S.ReadBlocksRemapped(uint32_t(zpos - os_), 1, fill.Data());
                }
                TransformInode(zs, fill.Data() + (zs % ipb_) * kInodeSizeBytes, ti, slot_bytes);
            }
        }
        if (x >= r_ && ++c == copier.Current().capacity) {
            copier.Submit(c);
            c = 0;
            T.ReportProgress();
        }
    }
    if (c != 0) copier.Submit(c);
    copier.Finish();
    copier.Release();
}

void Ext2Relocation::RewriteStaying() {
    uint8_t* data = buffer_.Data();
    uint64_t done = 0;
    uint64_t next = 0;
    while (done < staying_) {
        uint64_t c = 0;
        while (done < staying_ && c < batch_) {
            uint64_t b = next < S.indirectMap_.Size() ? S.indirectMap_.FindSet(next, 0)
                                                      : uint64_t(Bitmap::kNone);
            while (b != Bitmap::kNone && !dt_.Test(b + os_)) b = S.indirectMap_.FindSet(b + 1, 0);
            if (b == Bitmap::kNone)
                RaiseInternal(COMMON_HERE, "Internal error: BlockBitmap2.Find() failed");
            next = b + 1;
            list_[size_t(c)] = uint32_t(b);
            S.ReadBlocksRemapped(uint32_t(b), 1, data + c * bs_);
            RewriteBlock(uint32_t(b), data + c * bs_);
            list_[size_t(c)] = uint32_t(b + os_ - ot_);
            ++c;
            ++done;
        }
        T.WriteBlockList(list_.data(), c, data);
    }
}

void Ext2Relocation::WriteBitmapsAndTables() {
    // Reserved inode-table blocks.
    for (uint64_t k = 0; k < r_; ++k)
        T.WriteSectors((TargetTablePos(k) - ot_) * T.sectorsPerBlock_, T.sectorsPerBlock_,
                       reserved_.Data() + k * bs_);
    uint8_t* data = buffer_.Data();
    uint64_t c = 0;
    auto flush = [&] {
        if (c == 0) return;
        T.WriteBlockList(list_.data(), c, data);
        c = 0;
    };
    auto add = [&](uint64_t block) -> uint8_t* {
        if (c == batch_) flush();
        list_[size_t(c)] = uint32_t(block);
        return data + (c++) * bs_;
    };
    // Runs of blocks to be zeros, zeroed by the disk where it can.
    uint64_t zero_first = 0, zero_count = 0;
    auto zero_flush = [&] {
        if (zero_count == 0) return;
        T.ZeroSectors(zero_first * T.sectorsPerBlock_, zero_count * T.sectorsPerBlock_);
        zero_count = 0;
    };
    auto zero_block = [&](uint64_t block) {
        if (zero_count != 0 && block != zero_first + zero_count) zero_flush();
        if (zero_count == 0) zero_first = block;
        ++zero_count;
    };
    uint64_t free_blocks = 0, free_inodes = 0;
    // Which target data blocks are used, without a rank for each: what
    // moves fills the free data blocks, then the source tables lying in
    // the data area, each in position order, so the used ones of each kind
    // lie before the first one left free; every other data block is used.
    const uint64_t moved = di_.count + du_.count + newJournal_;
    const uint64_t fd_cut = fd_.Find(moved);  // kNone (all used) past the end
    const uint64_t id_left = moved > fd_.count ? moved - fd_.count : 0;
    const uint64_t id_cut = id_left == 0 ? 0 : id_.Find(id_left);
    for (uint32_t g = 0; g < T.groupCount_; ++g) {
        uint8_t* d = T.MutableDescriptor(g);
        const uint32_t start = T.GroupStart(g);
        uint8_t* bits = add(T.BlockBitmapOf(g));
        T.BuildGroupBlockBitmap(g, bits);
        uint64_t group_free = 0;
        const uint64_t end = T.GroupEnd(g);
        const uint64_t data = uint64_t(T.InodeTableOf(g)) + T.inodeTableBlocks_;
        if (data < end) {
            if (dt_.CountSet(data + ot_, end + ot_) != end - data)
                RaiseInternal(COMMON_HERE,
                              "Internal error: specified block is not dest data block");
            // All used, then the runs of free ones cleared: the free data
            // blocks past the last one taken, the source tables in the data
            // area past the last one taken.
            AssignBits(bits, data - start, end - start, true);
            auto clear_from = [&](const CountedSet& set, uint64_t cut) {
                if (cut == kNone) return;
                uint64_t pos = set.bits.FindSet(std::max(cut, data + ot_), 0, end + ot_);
                while (pos != Bitmap::kNone) {
                    uint64_t stop = set.bits.FindClear(pos, 0, end + ot_);
                    if (stop == Bitmap::kNone) stop = end + ot_;
                    AssignBits(bits, pos - ot_ - start, stop - ot_ - start, false);
                    group_free += stop - pos;
                    pos = stop < end + ot_ ? set.bits.FindSet(stop, 0, end + ot_) : Bitmap::kNone;
                }
            };
            clear_from(fd_, fd_cut);
            clear_from(id_, id_cut);
        }
        PutLe16(d + 12, uint16_t(group_free));
        free_blocks += group_free;

        uint8_t* inodes = add(T.InodeBitmapOf(g));
        std::memset(inodes, 0xFF, bs_);
        uint32_t group_free_inodes = 0;
        for (uint64_t t = 0; t < T.inodeTableBlocks_; ++t) {
            const uint64_t index = uint64_t(g) * T.inodeTableBlocks_ + t;
            const uint64_t x = InternalOfTargetIndex(index);
            if (x >= ib_) {
                // No source block went here: free but for the reserved
                // inodes and those filled from beyond the target's count.
                uint64_t s = 0;
                if (index * ipb_ < T.reservedInodes_) s = T.reservedInodes_ - index * ipb_;
                if (x * ipb_ < fill_) s = std::max<uint64_t>(s, fill_ - x * ipb_);
                if (s < ipb_) {
                    AssignBits(inodes, t * ipb_ + s, (t + 1) * ipb_, false);
                    group_free_inodes += uint32_t(ipb_ - s);
                }
                continue;
            }
            for (uint64_t s = 0; s < ipb_; ++s) {
                const uint64_t inode = index * ipb_ + s;
                const uint64_t y = x * ipb_ + s;
                if (inode < T.reservedInodes_ || y < fill_ || InternalUsed(y)) continue;
                const uint64_t i = t * ipb_ + s;
                inodes[i / 8] = uint8_t(inodes[i / 8] & ~(1u << (i % 8)));
                ++group_free_inodes;
            }
        }
        PutLe16(d + 14, uint16_t(group_free_inodes));
        free_inodes += group_free_inodes;
        // Inode-table blocks no internal block went to hold no inode:
        // zeros, in runs.
        for (uint64_t t = 0; t < T.inodeTableBlocks_; ++t) {
            const uint64_t index = uint64_t(g) * T.inodeTableBlocks_ + t;
            if (index < r_ || InternalOfTargetIndex(index) < ib_) continue;
            // A source inode-table block without used inodes holds only
            // free inodes already (by the inode bitmap; the scan reads such
            // a block only when a block nobody holds hints at a leftover):
            // counted, not written again.
            const uint64_t pos = TargetTablePos(index);
            const uint64_t was = SourceTableAt(pos);
            if (overlap_ && was != kNone && was >= r_ && !u_.Test(pos)) {
                T.copiedSectors_.fetch_add(T.sectorsPerBlock_, std::memory_order_relaxed);
                continue;
            }
            zero_block(pos - ot_);
        }
        zero_flush();
        T.ReportProgress();
    }
    flush();
    if (free_blocks != T.freeBlocks_ || free_inodes != T.freeInodes_)
        RaiseInternal(COMMON_HERE, "Internal error: ext2fs parameters are incorrectly calculated");
}

void Ext2Relocation::ResetJournal() {
    const uint32_t first = GetLe32(T.sb_.data() + kJnlBlocks);
    if (first == 0 || first >= T.blockCount_)
        RaiseInternal(COMMON_HERE, "Internal error: journal superblock got corrupted");
    SectorBuffer j(bs_, T.sectorSize_);
    T.ReadSectors(uint64_t(first) * T.sectorsPerBlock_, T.sectorsPerBlock_, j.Data());
    const uint32_t type = GetBe32(j.Data() + 4);
    if (GetBe32(j.Data()) != kJournalMagic || (type != kJSuperV1 && type != kJSuperV2))
        RaiseInternal(COMMON_HERE, "Internal error: journal superblock got corrupted");
    PutBe32(j.Data() + 28, 0);
    std::memcpy(j.Data() + 24, S.nextSequence_, 4);
    T.WriteSectors(uint64_t(first) * T.sectorsPerBlock_, T.sectorsPerBlock_, j.Data());
}

void Ext2Relocation::Run() {
    if (S.blockSize_ != T.blockSize_ || S.sectorSize_ != T.sectorSize_)
        Raise(COMMON_HERE, Err::ResizeImpossible);
    bs_ = T.blockSize_;
    ipb_ = T.inodesPerBlock_;
    r_ = S.reservedTableBlocks_;
    ti_ = T.inodeCount_;
    overlap_ = Overlaps(S, T);
    if (overlap_) {
        const uint64_t spb = T.sectorsPerBlock_;
        const uint64_t a = S.firstSector_, b = T.firstSector_;
        if ((a > b ? a - b : b - a) % spb != 0) Raise(COMMON_HERE, Err::ResizeImpossible);
        if (a > b)
            os_ = (a - b) / spb;
        else
            ot_ = (b - a) / spb;
    } else {
        ot_ = S.blockCount_;
    }

    // The boot record, read before anything is written.
    {
        const uint64_t sectors = (1024 + S.sectorSize_ - 1) / S.sectorSize_;
        SectorBuffer boot(sectors * S.sectorSize_, S.sectorSize_);
        S.ReadSectors(0, sectors, boot.Data());
        T.bootRecord_.assign(boot.Data(), boot.Data() + 1024);
    }

    // 1. The bad-block list and the resize inode's copies are not carried.
    try {
        S.FreeInodeBlocks(kBadBlocksIndex, int64_t(S.badBlocks_),
                          InodeBlocksMode::kReleaseUncountedIndirect);
        S.FreeInodeBlocks(kResizeIndex, -1, InodeBlocksMode::kRelease);
    } catch (const FreeInodeBlocksError&) {
        Raise(COMMON_HERE, Err::InvalidBlockList);
    }
    // 2. Journals.
    keptJournal_ = S.IsExt3() && T.IsExt3() && S.journalIndex_ >= 0;
    if (S.journalIndex_ >= 0 && !T.IsExt3()) {
        try {
            S.FreeInodeBlocks(uint32_t(S.journalIndex_), S.journalTotalBlocks_,
                              InodeBlocksMode::kRelease);
        } catch (const FreeInodeBlocksError&) {
            Raise(COMMON_HERE, Err::InvalidBlockList);
        }
        S.usedDataBlocks_ -= std::min<uint64_t>(S.usedDataBlocks_, S.journalTotalBlocks_);
        S.freeBlocks_ += S.journalTotalBlocks_;
        S.journalDataBlocks_ = S.journalTotalBlocks_ = 0;
    }
    newJournal_ = T.newJournal_ ? T.journalTotalBlocks_ : 0;
    resetJournal_ = keptJournal_ && S.recover_;

    // 3. The target's superblock starts as the source's.
    T.highestUsed_ = T.blockCount_;
    reserved_.Allocate(size_t(r_) * bs_, T.sectorSize_);
    std::memcpy(T.sb_.data(), S.sb_.data(), T.sb_.size());
    PutLe32(T.sb_.data() + kFirstMetaBg, 0);
    T.BuildTargetSuperblock();
    {
        const uint64_t n = S.usedDataBlocks_ + S.freeBlocks_;
        const uint64_t reserved = std::min<uint64_t>(S.Sb32(kRBlocksCount), n);
        const uint64_t share =
            n == 0 ? 0 : ((S.usedDataBlocks_ + T.freeBlocks_) * reserved + n / 2) / n;
        PutLe32(T.sb_.data() + kRBlocksCount, uint32_t(std::min<uint64_t>(share, T.blockCount_)));
    }
    if ((T.features_ & Ext2fsProcessor::kDirIndex)) {
        static const uint8_t zero[16] = {};
        if (std::memcmp(T.sb_.data() + kHashSeed, zero, 16) == 0)
            Processor::RandomBytes(T.sb_.data() + kHashSeed, 16);
    }

    // 4. Only the blocks of files stay in the source's maps.
    S.blockMap_.SetRange(0, S.firstDataBlock_, false);
    for (uint32_t g = 0; g < S.groupCount_; ++g) {
        const uint32_t start = S.GroupStart(g);
        S.blockMap_.SetRange(start, start + S.GroupHeaderBlocks(g), false);
        S.blockMap_.Assign(S.BlockBitmapOf(g), false);
        S.blockMap_.Assign(S.InodeBitmapOf(g), false);
        S.blockMap_.SetRange(S.InodeTableOf(g), uint64_t(S.InodeTableOf(g)) + S.inodeTableBlocks_,
                             false);
    }

    // 5. Sets and numbering, then every mapping checked.
    BuildSets();
    BuildInternalNumbering();
    CheckMapping();

    {
        Ext2Relocated& r = T.relocated_;
        r = Ext2Relocated{di_.count, du_.count, ii_.count,      id_.count, iu_.count,
                          fd_.count, fi_.count, di_.count - m_, 0,         0};
        for (uint64_t i = S.inodeMap_.FindSet(0, 0); i != Bitmap::kNone;
             i = S.inodeMap_.FindSet(i + 1, 0))
            if (RemapInode(i) != i) ++r.renumbered;
    }

    // 6. A new journal after everything that moves.
    T.newJournalBlocks_.clear();
    for (uint64_t r = 0; r < newJournal_; ++r)
        T.newJournalBlocks_.push_back(uint32_t(Destination(di_.count + du_.count + r) - ot_));
    std::sort(T.newJournalBlocks_.begin(), T.newJournalBlocks_.end());
    if (!T.newJournalBlocks_.empty() && T.newJournalBlocks_.back() >= T.blockCount_)
        RaiseInternal(COMMON_HERE, "Internal error: invalid block journal");

    // 7. Indirect and directory blocks that stay and are rewritten in place.
    // When every block keeps its number and every inode its number (in
    // place, nothing moved, no file-type switch, no orphan name to drop),
    // rewriting them would write what is there: they are neither read
    // again nor written, which on a grow saves a second random read of
    // every indirect and directory block.
    staying_ = 0;
    const bool unchanged_words = overlap_ && os_ == ot_ && di_.count == 0 && du_.count == 0 &&
                                 T.relocated_.renumbered == 0 && !S.switchFileTypes_ &&
                                 S.deleteList_.empty();
    if (!unchanged_words)
        for (uint64_t b = S.indirectMap_.FindSet(0, 0); b != Bitmap::kNone;
             b = S.indirectMap_.FindSet(b + 1, 0))
            if (dt_.Test(b + os_)) ++staying_;
    T.relocated_.staying = staying_;

    // 8. The work buffer.
    // As large as the most any step puts through it, which on a grow that
    // moves nothing is a few blocks per group: a buffer that is never
    // filled still costs its first touch.
    const uint64_t bytes = std::max<uint64_t>(4u << 20, r_ * 8196);
    const uint64_t through = uint64_t(S.journalMap_.CommittedCount()) + 2 * di_.count + du_.count +
                             ib_ + staying_ + 2 * uint64_t(T.groupCount_);
    batch_ = std::max<uint64_t>(64, std::min<uint64_t>(bytes / (bs_ + 4), through));
    buffer_.Allocate(size_t(batch_) * bs_, T.sectorSize_);
    list_.assign(size_t(batch_), 0);

    // 9. Every sector that will be written.
    const uint64_t blocks = T.MetadataOverhead() + 2 * di_.count - m_ + du_.count + newJournal_ +
                            staying_ + (resetJournal_ ? 1 : 0);
    uint64_t total = blocks * T.sectorsPerBlock_;
    if (overlap_) total += uint64_t(S.journalMap_.CommittedCount()) * S.sectorsPerBlock_;
    T.copiedSectors_.store(0, std::memory_order_relaxed);
    T.StartProgress(total);

    // 10. In place, the source becomes its replayed self first.
    if (overlap_) WriteJournalHome();
    // 11.-14.
    CopyMovedBlocks(di_, true, "Internal error: DI.Find() failed #1");
    BuildInodeTables();
    CopyMovedBlocks(du_, false, "Internal error: DU.Find() failed");
    RewriteStaying();
    // 15.-17.
    WriteBitmapsAndTables();
    if (resetJournal_) ResetJournal();
    T.WriteJournalAndSuperblocks();
}

void Ext2fsProcessor::Resize(FSProcessor& source_base) {
    auto* source = dynamic_cast<Ext2fsProcessor*>(&source_base);
    if (!source || !planned_ || !plannedFromSource_ || source->inodeMap_.Size() == 0)
        Raise(COMMON_HERE, Err::ResizeImpossible);
    Ext2Relocation relocation(*source, *this);
    relocation.Run();
}

}  // namespace resizer

// The copy of a JFS aggregate into another layout. Three passes walk the
// source's inodes in the same order: the first sorts every used block into
// data (copied as it is: file data, extended attributes, directory pages)
// and tree pages (rebuilt: xtree pages, directory index pages) and checks
// the result against the scan; the second, with the blocks placed, counts
// the tree pages the rebuild needs beyond the source's own; the third
// writes. Everything that can refuse the copy runs in the first two, before
// anything is written.
//
// On one disk (a grow, shrink or move in place) no source block may be
// overwritten while it still has to be read. Source and target then share
// one block numbering; the writes before the last source read go only to
// positions the source does not use (moved blocks and new tree pages go
// where the source holds no data, tree page or inode extent, nor its log
// while journalled bytes are read from it), or back over a block that was
// just read (a block that keeps its place). The source's metadata, inode
// map pages and fsck area were read by the scan and are free for the copy.
// The source's inode extents that lie in the target's data area become
// target extents: before one is written, a source extent that still waits
// to be read there is parked in a place whose extent has been read (a
// write through the source), and read from there later. The first inode
// extent, whose place the layout fixes, and all aggregate metadata are
// written after the last read.
//
// Built for 4 KiB blocks (every tree page one block); other block sizes
// are refused in planning.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "processor/byte_order.h"
#include "resizer/jfs/jfs_format.h"
#include "resizer/jfs/jfs_processor.h"
#include "resizer/jfs/jfs_resize_plan.h"

namespace resizer {

using namespace Jfs;
using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;
using Processor::Bytes::GetLe64;
using Processor::Bytes::PutLe16;
using Processor::Bytes::PutLe32;
using Processor::Bytes::PutLe64;

namespace {

constexpr uint32_t kXadsPerPage = kPageEntries - 2;

uint64_t XadOffset(const uint8_t* xad) {
    return (uint64_t(xad[3]) << 32) | GetLe32(xad + 4);
}

void PutXad(uint8_t* at, const XadRun& run) {
    std::memset(at, 0, kXadSize);
    at[0] = run.flag;
    at[3] = uint8_t(run.offset >> 32);
    PutLe32(at + 4, uint32_t(run.offset));
    PutPxd(at + 8, run.length, run.address);
}

}  // namespace

class JFSProcessor::ResizeRun {
public:
    ResizeRun(JFSProcessor& target, JFSProcessor& source) : t_(target), s_(source) {}

    void Prepare();
    void Write();
    JFSProcessor* Source() const { return &s_; }

private:
    enum Pass { kClassify, kCount, kWrite };

    void InodePass();
    void ProcessInode(uint8_t* in);
    uint64_t RebuildXtree(uint8_t* root, uint32_t capacity, std::vector<XadRun> entries);
    void GatherXtree(const uint8_t* node, uint32_t entries_max, uint32_t depth,
                     std::vector<XadRun>& xads, uint64_t& tree_blocks);
    void IndexTree(uint8_t* node, uint32_t entries_max, uint32_t depth, uint32_t next_index);
    void RemapIndexSlots(uint8_t* slots, uint64_t first_index, uint32_t count, uint32_t next_index);
    void ClassifyDtree(const uint8_t* node, bool root, uint32_t depth);
    void RemapDtree(uint8_t* node, bool root);
    void DataPhase();
    void WriteInodeMap(const std::vector<XadRun>& map_runs, MapInode& map_inode);
    uint32_t NewPage();
    uint32_t RemapInode(uint32_t inode) const;
    uint32_t Remap(uint64_t block) const;
    void Classify(uint64_t block, bool tree);
    void Mark(uint64_t target_block);
    void ReadSource(uint64_t block, uint8_t* page) { s_.ReadMetaBlocks(block, 1, page); }
    void StartParking();
    void ReadSourceExtent(uint32_t block, uint8_t* extent);
    void ClearForExtent(uint32_t target_block);
    void WritePage(uint64_t target_block, const uint8_t* page) {
        Mark(target_block);
        t_.WriteBytes(target_block * kPage, kPage, page);
    }

    JFSProcessor& t_;
    JFSProcessor& s_;
    Pass pass_ = kClassify;
    bool inPlace_ = false;
    // The target's first inode extent, held back in place (see above).
    std::vector<uint8_t> firstExtent_;
    // The parking of source inode extents in place (positions absolute):
    // where each extent not read yet lies now, which of them were parked,
    // and the places whose extent has been read (those a target extent
    // takes later kept apart, so they serve last).
    std::map<uint64_t, uint32_t> unreadAt_;
    std::map<uint32_t, uint64_t> parkedAt_;
    std::set<uint64_t> pool_, poolLater_, targetLater_;
    uint64_t sourceBase_ = 0, targetBase_ = 0;
    uint64_t parked_ = 0;
    Bitmap data_, tree_, dir_, targetUsed_;
    std::vector<uint32_t> rankBase_;
    InodeTablePlan inodes_;
    ResizePlan plan_;
    std::vector<uint32_t> mapPages_;
    std::vector<uint32_t> spare_;
    uint64_t usedInodes_ = 0;
    uint64_t referencePages_ = 0, reserveCursor_ = 0, reserveTaken_ = 0;
    uint64_t treePagesWritten_ = 0, indexPages_ = 0;
};

uint32_t JFSProcessor::ResizeRun::Remap(uint64_t block) const {
    if (block > UINT32_MAX) Fail(COMMON_HERE, "invalid block in RemapBlock");
    return plan_.RemapBlock(uint32_t(block));
}

uint32_t JFSProcessor::ResizeRun::RemapInode(uint32_t inode) const {
    const int64_t u = s_.InoSrc2Used(inode);
    if (u < 0 || !s_.allocatedInodes_.Test(uint64_t(u)))
        Fail(COMMON_HERE, "invalid source inode in RemapInode");
    const uint64_t chunk = uint64_t(u) / 32;
    const uint64_t rank =
        rankBase_[size_t(chunk)] + s_.allocatedInodes_.CountSet(chunk * 32, uint64_t(u));
    return inodes_.InodeForRank(rank);
}

void JFSProcessor::ResizeRun::Classify(uint64_t block, bool tree) {
    if (block < s_.metadataEnd_ || block >= s_.blockCount_ || data_.Test(block) ||
        tree_.Test(block) || !s_.referenced_.Test(block))
        Raise(COMMON_HERE, Err::BlockBitmapCorrupted);
    (tree ? tree_ : data_).Assign(block, true);
}

void JFSProcessor::ResizeRun::Mark(uint64_t block) {
    if (block >= t_.blockCount_ || targetUsed_.Test(block))
        Raise(COMMON_HERE, Err::BlockBitmapCorrupted);
    targetUsed_.Assign(block, true);
}

uint32_t JFSProcessor::ResizeRun::NewPage() {
    ++treePagesWritten_;
    // A source tree page the rebuild has freed serves first: its place
    // in the target is its own.
    if (!spare_.empty()) {
        const uint32_t page = spare_.back();
        spare_.pop_back();
        return pass_ == kWrite ? Remap(page) : 0;
    }
    if (pass_ != kWrite) {
        ++referencePages_;
        return 0;
    }
    if (++reserveTaken_ > referencePages_)
        Fail(COMMON_HERE, "invalid calculated reference page count");
    const uint64_t at = plan_.FindReservedPage(reserveCursor_, 1, 0);
    if (at == ResizePlan::kNone) Fail(COMMON_HERE, "invalid calculated reference page count");
    reserveCursor_ = at + 1;
    return uint32_t(at);
}

void JFSProcessor::ResizeRun::GatherXtree(const uint8_t* node, uint32_t entries_max, uint32_t depth,
                                          std::vector<XadRun>& xads, uint64_t& tree_blocks) {
    if (depth > 4) Raise(COMMON_HERE, Err::InodeCorrupted);
    const uint32_t entries = GetLe16(node + kXtNextIndex);
    if (entries > entries_max) Raise(COMMON_HERE, Err::InodeCorrupted);
    const uint8_t flag = node[kXtFlag];
    for (uint32_t e = 2; e < entries; ++e) {
        const uint8_t* xad = node + e * kXadSize;
        const uint32_t length = PxdLength(xad + 8);
        const uint64_t address = PxdAddress(xad + 8);
        if (flag & kBtLeaf) {
            if (length == 0) Raise(COMMON_HERE, Err::InodeCorrupted);
            if (pass_ == kClassify)
                for (uint32_t i = 0; i < length; ++i) Classify(address + i, false);
            xads.push_back(XadRun{xad[0], XadOffset(xad), address, length});
        } else if (flag & kBtInternal) {
            if (length != 1) Raise(COMMON_HERE, Err::InodeCorrupted);
            if (pass_ == kClassify) Classify(address, true);
            std::vector<uint8_t> child(kPage);
            ReadSource(address, child.data());
            ++tree_blocks;
            GatherXtree(child.data(), kPageEntries, depth + 1, xads, tree_blocks);
            if (pass_ != kClassify) spare_.push_back(uint32_t(address));
        } else {
            Raise(COMMON_HERE, Err::InodeCorrupted);
        }
    }
}

uint64_t JFSProcessor::ResizeRun::RebuildXtree(uint8_t* root, uint32_t capacity,
                                               std::vector<XadRun> entries) {
    uint64_t pages = 0;
    uint32_t level = 0;
    while (entries.size() + 2 > capacity) {
        if (level == 4) Fail(COMMON_HERE, "root level exeeds maximum in FlushXtreePageCache");
        const size_t count = (entries.size() + kXadsPerPage - 1) / kXadsPerPage;
        std::vector<uint32_t> blocks;
        for (size_t i = 0; i < count; ++i) blocks.push_back(NewPage());
        std::vector<XadRun> parents;
        std::vector<uint8_t> page(kPage);
        for (size_t i = 0; i < count; ++i) {
            const size_t from = i * kXadsPerPage;
            const size_t to = std::min(entries.size(), from + kXadsPerPage);
            parents.push_back(XadRun{0, entries[from].offset, blocks[i], 1});
            if (pass_ != kWrite) continue;
            std::fill(page.begin(), page.end(), 0);
            PutLe64(&page[0], i + 1 < count ? blocks[i + 1] : 0);
            PutLe64(&page[8], i > 0 ? blocks[i - 1] : 0);
            page[kXtFlag] = uint8_t(0x80 | (level == 0 ? kBtLeaf : kBtInternal));
            PutLe16(&page[kXtNextIndex], uint16_t(to - from + 2));
            PutLe16(&page[20], uint16_t(kPageEntries));
            PutPxd(&page[24], 1, blocks[i]);
            for (size_t k = from; k < to; ++k) PutXad(&page[(k - from + 2) * kXadSize], entries[k]);
            WritePage(blocks[i], page.data());
            t_.ReportProgress();
        }
        pages += count;
        entries = std::move(parents);
        ++level;
    }
    if (pass_ == kWrite) {
        const uint8_t keep = root[kXtFlag] & 0x80;
        const uint16_t old_max = GetLe16(root + 20);
        std::memset(root, 0, kXtEntries);
        std::memset(root + kXtEntries, 0, size_t(capacity - 2) * kXadSize);
        root[kXtFlag] = uint8_t(keep | kBtRoot | (level == 0 ? kBtLeaf : kBtInternal));
        PutLe16(root + kXtNextIndex, uint16_t(entries.size() + 2));
        PutLe16(root + 20, uint16_t(std::max<uint32_t>(std::min<uint32_t>(old_max, capacity),
                                                       uint32_t(entries.size() + 2))));
        for (size_t k = 0; k < entries.size(); ++k) PutXad(root + (k + 2) * kXadSize, entries[k]);
    }
    return pages;
}

void JFSProcessor::ResizeRun::RemapIndexSlots(uint8_t* slots, uint64_t first_index, uint32_t count,
                                              uint32_t next_index) {
    for (uint32_t k = 0; k < count; ++k) {
        const uint64_t index = first_index + k;
        if (index < 2) continue;
        if (index >= next_index) break;
        uint8_t* slot = slots + 8 * k;
        if (slot[1] != 1) continue;
        const uint64_t address = (uint64_t(slot[3]) << 32) | GetLe32(slot + 4);
        if (address == 0) continue;
        if (!dir_.Test(address)) Raise(COMMON_HERE, Err::DirectoryCorrupted);
        if (pass_ != kWrite) continue;
        const uint32_t to = Remap(address);
        slot[3] = 0;
        PutLe32(slot + 4, to);
    }
}

void JFSProcessor::ResizeRun::IndexTree(uint8_t* node, uint32_t entries_max, uint32_t depth,
                                        uint32_t next_index) {
    if (depth > 4) Raise(COMMON_HERE, Err::DirectoryCorrupted);
    const uint32_t entries = GetLe16(node + kXtNextIndex);
    if (entries > entries_max) Raise(COMMON_HERE, Err::DirectoryCorrupted);
    const uint8_t flag = node[kXtFlag];
    if (!(flag & (kBtLeaf | kBtInternal))) Raise(COMMON_HERE, Err::DirectoryCorrupted);
    std::vector<uint8_t> page(kPage);
    for (uint32_t e = 2; e < entries; ++e) {
        uint8_t* xad = node + e * kXadSize;
        const uint64_t address = PxdAddress(xad + 8);
        if (PxdLength(xad + 8) != 1) Raise(COMMON_HERE, Err::DirectoryCorrupted);
        if (pass_ == kClassify) Classify(address, true);
        if (pass_ == kCount) ++indexPages_;
        // Directory pages are sorted out by the first pass, so the slots
        // are checked from the second on.
        if (pass_ == kClassify && (flag & kBtLeaf)) continue;
        ReadSource(address, page.data());
        if (flag & kBtLeaf) {
            RemapIndexSlots(page.data(), kFirstTableIndex + XadOffset(xad) * kPage / 8, kPage / 8,
                            next_index);
        } else {
            IndexTree(page.data(), kPageEntries, depth + 1, next_index);
        }
        if (pass_ != kWrite) continue;
        const uint32_t to = Remap(address);
        if (flag & kBtInternal) PutPxd(&page[24], 1, to);
        WritePage(to, page.data());
        t_.ReportProgress();
        PutPxd(xad + 8, 1, to);
    }
}

void JFSProcessor::ResizeRun::ClassifyDtree(const uint8_t* node, bool root, uint32_t depth) {
    if (depth > 5) Raise(COMMON_HERE, Err::DirectoryCorrupted);
    if (!(node[16] & kBtInternal)) return;
    const uint32_t slots = root ? 9 : kPage / 32;
    const uint8_t* table = root ? node + 24 : node + uint32_t(node[21]) * 32;
    std::vector<uint8_t> child(kPage);
    for (uint32_t i = 0; i < node[17]; ++i) {
        const uint32_t slot = table[i];
        if (slot == 0 || slot >= slots) Raise(COMMON_HERE, Err::DirectoryCorrupted);
        const uint8_t* entry = node + slot * 32;
        const uint64_t address = PxdAddress(entry);
        if (PxdLength(entry) != 1) Raise(COMMON_HERE, Err::DirectoryCorrupted);
        Classify(address, false);
        dir_.Assign(address, true);
        ReadSource(address, child.data());
        ClassifyDtree(child.data(), false, depth + 1);
    }
}

void JFSProcessor::ResizeRun::RemapDtree(uint8_t* node, bool root) {
    const uint32_t slots = root ? 9 : kPage / 32;
    const uint8_t* table = root ? node + 24 : node + uint32_t(node[21]) * 32;
    const bool leaf = node[16] & kBtLeaf;
    if (!root) {
        // The page's own extent and its neighbours at the same level.
        PutPxd(node + 24, 1, Remap(PxdAddress(node + 24)));
        for (const uint32_t at : {0u, 8u})
            if (GetLe64(node + at) != 0) PutLe64(node + at, Remap(GetLe64(node + at)));
    } else {
        PutLe32(node + 20, RemapInode(GetLe32(node + 20)));
    }
    for (uint32_t i = 0; i < node[17]; ++i) {
        const uint32_t slot = table[i];
        if (slot == 0 || slot >= slots) Raise(COMMON_HERE, Err::DirectoryCorrupted);
        uint8_t* entry = node + slot * 32;
        if (leaf) {
            PutLe32(entry, RemapInode(GetLe32(entry)));
        } else {
            PutPxd(entry, PxdLength(entry), Remap(PxdAddress(entry)));
        }
    }
}

void JFSProcessor::ResizeRun::ProcessInode(uint8_t* in) {
    const uint32_t mode = GetLe32(in + kDiMode);
    const int64_t size = int64_t(GetLe64(in + kDiSize));
    // The EA extent belongs to the inode whatever its size: an empty file
    // may carry attributes.
    if (mode != 0 && HasEaExtent(in)) {
        const uint64_t address = PxdAddress(in + 112);
        if (PxdLength(in + 112) != 1) Raise(COMMON_HERE, Err::AttributeListCorrupted);
        if (pass_ == kClassify) Classify(address, false);
        if (pass_ == kWrite) {
            const uint32_t to = Remap(address);
            Mark(to);
            PutPxd(in + 112, 1, to);
        }
    }
    if (GetLe32(in + kDiNumber) == 0 || size <= 0) return;
    const uint32_t type = (mode >> 12) & 0xF;
    if (type == 0x8 || (type == 0xA && size >= int64_t(kFastSymlinkLimit))) {
        std::vector<XadRun> xads;
        uint64_t old_tree = 0;
        GatherXtree(in + kDiXtree, kRootEntries, 0, xads, old_tree);
        if (pass_ == kClassify) return;
        std::vector<XadRun> runs;
        if (pass_ == kWrite) {
            runs = RemapXads(xads, [&](uint64_t b) {
                const uint32_t to = Remap(b);
                Mark(to);
                return to;
            });
        } else {
            // Counting needs only how many xads the remapped blocks form.
            runs = RemapXads(xads, [&](uint64_t b) { return Remap(b); });
        }
        // All 18 slots only where the root already owns the inline
        // attribute area (not free, no inline list, widened before);
        // otherwise the inline list, or the free area the bit promises,
        // stays as it is.
        const bool wide = !(mode & kModeInlineEaFree) && !(in[kDiEa] & kDxdInline) &&
                          GetLe16(in + kDiXtree + 20) == kRootEntries;
        const uint32_t capacity = wide ? kRootEntries : kRootEntriesBesideEa;
        const uint64_t pages = RebuildXtree(in + kDiXtree, capacity, std::move(runs));
        if (pass_ == kWrite) {
            const uint64_t nblocks = GetLe64(in + kDiNblocks);
            if (nblocks < old_tree) Raise(COMMON_HERE, Err::InodeCorrupted);
            PutLe64(in + kDiNblocks, nblocks - old_tree + pages);
        }
        return;
    }
    if (type != 0x4) return;
    const uint32_t next_index = GetLe32(in + 120);
    if (next_index >= 15) {
        IndexTree(in + 128, 6, 0, next_index);
    } else if (next_index >= 3 && pass_ != kClassify) {
        RemapIndexSlots(in + 128 - 16, 0, 14, next_index);
    }
    if (pass_ == kClassify) ClassifyDtree(in + kDiXtree, true, 0);
    if (pass_ == kWrite) RemapDtree(in + kDiXtree, true);
}

void JFSProcessor::ResizeRun::StartParking() {
    unreadAt_.clear();
    parkedAt_.clear();
    pool_.clear();
    poolLater_.clear();
    targetLater_.clear();
    parked_ = 0;
    for (const auto& [first, block] : s_.extentByInode_) unreadAt_[block + sourceBase_] = block;
    for (const auto& [first, block] : inodes_.ExtentByInode())
        if (block != t_.filesetInodeBlock_) targetLater_.insert(block + targetBase_);
}

// Reads a source inode extent from where it lies now; its place is free
// from then on.
void JFSProcessor::ResizeRun::ReadSourceExtent(uint32_t block, uint8_t* extent) {
    const uint32_t blocks = kInodeExtentBytes / kPage;
    uint64_t at = block + sourceBase_;
    const auto parked = parkedAt_.find(block);
    if (parked != parkedAt_.end()) {
        // Parked bytes already carry the journalled changes.
        at = parked->second;
        s_.ReadBlocks(at - sourceBase_, blocks, extent);
        parkedAt_.erase(parked);
    } else {
        s_.ReadMetaBlocks(block, blocks, extent);
    }
    const auto unread = unreadAt_.find(at);
    if (unread == unreadAt_.end() || unread->second != block)
        Fail(COMMON_HERE, "invalid source inode in CopyInodes");
    unreadAt_.erase(unread);
    (targetLater_.count(at) ? poolLater_ : pool_).insert(at);
}

// Before a target inode extent is written in place: a source extent that
// has not been read and lies there moves to a place whose extent has been
// read (one no target extent takes later, when there is one).
void JFSProcessor::ResizeRun::ClearForExtent(uint32_t target_block) {
    const uint32_t blocks = kInodeExtentBytes / kPage;
    const uint64_t at = target_block + targetBase_;
    targetLater_.erase(at);
    pool_.erase(at);
    poolLater_.erase(at);
    const auto unread = unreadAt_.find(at);
    if (unread == unreadAt_.end()) return;
    std::set<uint64_t>& from = pool_.empty() ? poolLater_ : pool_;
    if (from.empty()) Fail(COMMON_HERE, "free inode blocks pool's empty in CopyInodes");
    const uint64_t to = *from.begin();
    from.erase(from.begin());
    const uint32_t block = unread->second;
    std::vector<uint8_t> extent(kInodeExtentBytes);
    if (parkedAt_.count(block)) {
        s_.ReadBlocks(at - sourceBase_, blocks, extent.data());
    } else {
        s_.ReadMetaBlocks(block, blocks, extent.data());
    }
    s_.WriteBytes((to - sourceBase_) * kPage, kInodeExtentBytes, extent.data());
    unreadAt_.erase(unread);
    unreadAt_[to] = block;
    parkedAt_[block] = to;
    ++parked_;
}

void JFSProcessor::ResizeRun::InodePass() {
    const uint32_t extent_blocks = kInodeExtentBytes / kPage;
    std::vector<uint8_t> source(kInodeExtentBytes), target(kInodeExtentBytes, 0);
    uint64_t rank = 0;
    auto flush = [&](uint64_t extent) {
        if (pass_ != kWrite) return;
        const uint32_t first = inodes_.InodeForRank(extent * 32);
        const uint32_t block = inodes_.ExtentByInode().at(first);
        for (uint32_t i = 0; i < extent_blocks; ++i) Mark(block + i);
        if (inPlace_ && block == t_.filesetInodeBlock_) {
            firstExtent_ = target;
        } else {
            if (inPlace_) ClearForExtent(block);
            t_.WriteBytes(uint64_t(block) * kPage, kInodeExtentBytes, target.data());
            t_.ReportProgress();
        }
        std::fill(target.begin(), target.end(), 0);
    };
    if (pass_ == kWrite && inPlace_) StartParking();
    for (const auto& [first, address] : s_.extentByInode_) {
        if (pass_ == kWrite && inPlace_) {
            ReadSourceExtent(address, source.data());
        } else {
            s_.ReadMetaBlocks(address, extent_blocks, source.data());
        }
        for (uint32_t i = 0; i < 32; ++i) {
            const int64_t u = s_.InoSrc2Used(first + i);
            if (u < 0 || !s_.allocatedInodes_.Test(uint64_t(u))) continue;
            // The first pass runs before the target numbering exists.
            const uint32_t number = pass_ == kClassify ? 0 : inodes_.InodeForRank(rank);
            uint8_t* in = target.data() + 512 * (number % 32);
            std::memcpy(in, source.data() + 512 * i, 512);
            if (GetLe32(in + kDiNumber) != 0 && GetLe32(in + kDiNumber) != first + i)
                Fail(COMMON_HERE, "invalid source inode in CopyInodes");
            ProcessInode(in);
            if (pass_ != kClassify) {
                const uint32_t block = inodes_.ExtentByInode().at(number - number % 32);
                PutLe32(in + kDiNumber, number);
                PutPxd(in + kDiIxpxd, extent_blocks, block);
            }
            ++rank;
            if (rank % 32 == 0) flush(rank / 32 - 1);
        }
    }
    if (rank != usedInodes_) Raise(COMMON_HERE, Err::InodeBitmapCorrupted);
    if (rank % 32 != 0) flush(rank / 32);
}

void JFSProcessor::ResizeRun::Prepare() {
    JFSProcessor& s = s_;
    if (s.BlockSize() != kPage || t_.BlockSize() != kPage || s.sectorSize_ != t_.sectorSize_)
        Raise(COMMON_HERE, Err::ResizeImpossible);
    if (!s.scanDone_) s.ScanFileSystem();
    const uint64_t n = s.blockCount_;
    data_.Init(n);
    tree_.Init(n);
    dir_.Init(n);
    usedInodes_ = s.allocatedInodes_.CountSet(0);
    rankBase_.assign(size_t(s.allocatedInodes_.Size() / 32 + 1), 0);
    for (size_t k = 1; k < rankBase_.size(); ++k)
        rankBase_[k] = rankBase_[k - 1] + uint32_t(s.allocatedInodes_.CountSet(uint64_t(k - 1) * 32,
                                                                               uint64_t(k) * 32));

    // Pass 1: what every used block is.
    pass_ = kClassify;
    InodePass();
    // Every block the scan found owned is accounted for: metadata, inode
    // map pages, inode extents, or one of the two classes.
    Bitmap known;
    known.Init(n);
    known.SetRange(0, s.metadataEnd_, true);
    for (const uint32_t page : s.inodeMapPages_)
        if (page < n) known.Assign(page, true);
    // The map file's own tree pages: the target's map is laid out anew, so
    // they are neither copied nor read again.
    for (const uint32_t page : s.inodeMapTreePages_)
        if (page < n) known.Assign(page, true);
    for (const auto& [block, first] : s.inodeByExtent_)
        known.SetRange(block, std::min<uint64_t>(n, uint64_t(block) + 4), true);
    for (uint64_t b = 0; b < n; ++b) {
        const bool ours = known.Test(b) || data_.Test(b) || tree_.Test(b);
        // A page the scan owns that nothing here accounts for is a
        // structure the copy would lose.
        if (ours != s.referenced_.Test(b)) Raise(COMMON_HERE, Err::ResizeImpossible);
    }

    // The common numbering: on one disk equal positions are the same
    // sectors (planning aligned the block boundaries), otherwise the
    // target's blocks follow all of the source's.
    const uint64_t spb = s.sectorsPerBlock_;
    uint64_t source_base = 0, target_base = uint64_t(s.fsckLength_) + s.blockCount_ + s.logLength_;
    inPlace_ = Overlaps(t_, s);
    Bitmap held;
    std::vector<uint32_t> reuse;
    if (inPlace_) {
        const uint64_t low = std::min(s.firstSector_, t_.firstSector_);
        if ((s.firstSector_ - low) % spb != 0 || (t_.firstSector_ - low) % spb != 0)
            Raise(COMMON_HERE, Err::ResizeImpossible);
        source_base = (s.firstSector_ - low) / spb;
        target_base = (t_.firstSector_ - low) / spb;
        // What the copy still reads besides the inodes, trees and data: the
        // log, when journalled bytes are laid over the reads. The rest of
        // the source's metadata (superblocks, maps, inode map pages, the
        // fsck area) was read by the scan and is not read again.
        const uint64_t total = s.fsSectors_ / spb;
        held.Init(std::max<uint64_t>(total, n));
        if (!s.replayInfo_.empty())
            held.SetRange(s.logAddress_,
                          std::min<uint64_t>(held.Size(), uint64_t(s.logAddress_) + s.logLength_),
                          true);
        // Source inode extents in the target's data area serve as target
        // extents, in block order: their inodes are parked elsewhere first
        // when they have not been read by then.
        for (const auto& [block, first] : s.inodeByExtent_) {
            const uint64_t a = uint64_t(block) + source_base;
            if (a < target_base) continue;
            const uint64_t at = a - target_base;
            if (at >= t_.metadataEnd_ && at + kInodeExtentBytes / kPage <= t_.blockCount_)
                reuse.push_back(uint32_t(at));
        }
    }

    // The inode table and the inode map pages of the target; in place
    // neither may take a block the copy still reads (other than the
    // reused extents).
    Bitmap reserved;
    reserved.Init(t_.blockCount_);
    if (inPlace_) {
        auto source_block_at = [&](uint64_t b, uint64_t& block) {
            const uint64_t a = b + target_base;
            if (a < source_base) return false;
            block = a - source_base;
            return true;
        };
        std::vector<bool> extent_block(n, false);
        for (const auto& [block, first] : s.inodeByExtent_)
            for (uint64_t i = block; i < std::min<uint64_t>(n, uint64_t(block) + 4); ++i)
                extent_block[size_t(i)] = true;
        for (uint64_t b = 0; b < t_.blockCount_; ++b) {
            uint64_t x = 0;
            if (!source_block_at(b, x)) continue;
            if ((x < n && (data_.Test(x) || tree_.Test(x) || extent_block[size_t(x)])) ||
                (x < held.Size() && held.Test(x)))
                reserved.Assign(b, true);
        }
    }
    inodes_.Plan({uint32_t(t_.blockCount_), t_.metadataEnd_, t_.agSize_, t_.filesetInodeBlock_,
                  kInodeExtentBytes / kPage},
                 usedInodes_, reserved, reuse);
    mapPages_ = {t_.metadataEnd_ - 2, t_.metadataEnd_ - 1};
    uint64_t cursor = t_.metadataEnd_;
    for (uint64_t k = 1; k < inodes_.IagPages(); ++k) {
        const uint64_t at = inodes_.TakeRun(cursor, 1);
        mapPages_.push_back(uint32_t(at));
        cursor = at + 1;
    }

    Bitmap used;
    used.Init(n);
    for (uint64_t b = 0; b < n; ++b)
        if (data_.Test(b) || tree_.Test(b)) used.Assign(b, true);
    ResizePlan::Layout layout;
    sourceBase_ = source_base;
    targetBase_ = target_base;
    layout.sourceBase = source_base;
    layout.targetBase = target_base;
    if (inPlace_) layout.sourceHeld = &held;
    layout.sourceBlocks = uint32_t(n);
    layout.targetBlocks = uint32_t(t_.blockCount_);
    layout.targetMetadataEnd = t_.metadataEnd_;
    layout.sourceUsed = &used;
    layout.sourceData = &data_;
    for (const auto& [block, first] : s.inodeByExtent_) layout.sourceExtents.push_back({block, 4});
    layout.targetMapPages = mapPages_;
    for (const auto& [first, block] : inodes_.ExtentByInode())
        layout.targetExtents.push_back(block);
    layout.extentBlocks = kInodeExtentBytes / kPage;
    plan_.Build(layout);
    plan_.SetPageReserveStart(plan_.ReserveStartAfterMoved());

    // Pass 2: the tree pages the rebuild needs beyond the source's own.
    pass_ = kCount;
    referencePages_ = treePagesWritten_ = indexPages_ = 0;
    spare_.clear();
    InodePass();
    MapInode map_inode;
    WriteInodeMap({}, map_inode);
    spare_.clear();
    if (referencePages_ != 0 &&
        plan_.FindReservedPage(0, 1, referencePages_ - 1) == ResizePlan::kNone)
        Fail(COMMON_HERE, "Resize canceled: try JFS defragfs tool first");
}

// The fileset inode map: its xtree in inode 16 (pass counting: the pages
// only), and in the write pass its pages.
void JFSProcessor::ResizeRun::WriteInodeMap(const std::vector<XadRun>&, MapInode& map_inode) {
    const uint64_t pages = mapPages_.size();
    std::vector<XadRun> runs;
    // The control page and the first IAG may share an xad, as mkfs.jfs
    // writes them; every later IAG gets one of its own, as the kernel
    // adds them: jfs_fsck does not find an IAG in the second page of a
    // longer xad and takes its inodes for unallocated.
    for (uint64_t k = 0; k < pages; ++k) {
        if (k == 1 && runs.back().address + 1 == mapPages_[1]) {
            ++runs.back().length;
            continue;
        }
        runs.push_back(XadRun{0, k, mapPages_[size_t(k)], 1});
    }
    // The inode's root as the builder makes it, then rebuilt over the pages.
    uint8_t* root = map_inode.root;
    std::memset(root, 0, sizeof map_inode.root);
    root[kXtFlag] = 0x83;
    PutLe16(root + kXtNextIndex, 2);
    PutLe16(root + 20, kRootEntries);
    const uint64_t tree_pages = RebuildXtree(root, kRootEntries, runs);
    map_inode.size = pages * kPage;
    map_inode.blocks = pages + tree_pages;
    map_inode.modeBits = pages > 2 ? 0x20000 : 0;
    if (pass_ != kWrite) return;

    // The pages: control page, then one IAG per 128 extents of a group.
    const auto& extents = inodes_.ExtentByInode();
    const uint64_t iags = pages - 1;
    const uint64_t used = usedInodes_;
    std::vector<uint8_t> map(size_t(pages) * kPage, 0);
    uint8_t* control = map.data();
    PutLe32(control + 0, 0xFFFFFFFF);
    PutLe32(control + 4, uint32_t(iags));
    PutLe32(control + 16, kInodeExtentBytes / kPage);
    PutLe32(control + 20, uint32_t(Log2Exact(kInodeExtentBytes / kPage)));
    for (uint32_t g = 0; g < 128; ++g) {
        uint8_t* ag = control + 2048 + 16 * g;
        PutLe32(ag, 0xFFFFFFFF);
        PutLe32(ag + 4, 0xFFFFFFFF);
    }
    uint64_t total = 0, total_free = 0;
    const uint32_t last_first = extents.rbegin()->first;
    std::vector<int64_t> last_ext_free(128, -1);
    for (uint64_t i = 0; i < iags; ++i) {
        uint8_t* iag = &map[size_t(i + 1) * kPage];
        const auto first = extents.find(uint32_t(4096 * i));
        if (first == extents.end()) Raise(COMMON_HERE, Err::InodeBitmapCorrupted);
        const uint64_t group = first->second / t_.agSize_;
        PutLe64(iag + kIagAgStart, group * t_.agSize_);
        PutLe32(iag + kIagNumber, uint32_t(i));
        for (const uint32_t at :
             {kIagInoFreeFwd, kIagInoFreeBack, kIagExtFreeFwd, kIagExtFreeBack, kIagFree})
            PutLe32(iag + at, 0xFFFFFFFF);
        uint8_t* ag = control + 2048 + 16 * group;
        uint32_t backed = 0, free_inodes = 0;
        for (uint32_t k = 0; k < 128; ++k) {
            const auto e = extents.find(uint32_t(4096 * i + 32 * k));
            if (e == extents.end() || e->second / t_.agSize_ != group) {
                SetMapBit(iag + kIagInoSmap, k, true);
                continue;
            }
            ++backed;
            SetMapBit(iag + kIagExtSmap, k, true);
            uint32_t in_use = 32;
            if (e->first == last_first && used % 32 != 0) in_use = uint32_t(used % 32);
            const uint32_t word = in_use == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> in_use);
            PutLe32(iag + kIagWmap + 4 * k, word);
            PutLe32(iag + kIagPmap + 4 * k, word);
            PutPxd(iag + kIagInoExt + 8 * k, kInodeExtentBytes / kPage, e->second);
            if (in_use == 32) SetMapBit(iag + kIagInoSmap, k, true);
            free_inodes += 32 - in_use;
        }
        PutLe32(iag + kIagFreeInos, free_inodes);
        PutLe32(iag + kIagFreeExts, 128 - backed);
        PutLe32(ag + 8, GetLe32(ag + 8) + 32 * backed);
        PutLe32(ag + 12, GetLe32(ag + 12) + free_inodes);
        total += 32 * backed;
        total_free += free_inodes;
        if (free_inodes != 0) PutLe32(ag, uint32_t(i));
        if (backed < 128) {
            // Chain the IAGs of a group that have room for more extents.
            if (GetLe32(ag + 4) == 0xFFFFFFFF) PutLe32(ag + 4, uint32_t(i));
            if (last_ext_free[size_t(group)] >= 0) {
                uint8_t* previous = &map[size_t(last_ext_free[size_t(group)] + 1) * kPage];
                PutLe32(previous + kIagExtFreeFwd, uint32_t(i));
                PutLe32(iag + kIagExtFreeBack, uint32_t(last_ext_free[size_t(group)]));
            }
            last_ext_free[size_t(group)] = int64_t(i);
        }
    }
    if (total != 32 * extents.size() || total - total_free != used)
        Raise(COMMON_HERE, Err::InodeBitmapCorrupted);
    PutLe32(control + 8, uint32_t(total));
    PutLe32(control + 12, uint32_t(total_free));
    for (uint64_t k = 0; k < pages; ++k) WritePage(mapPages_[size_t(k)], &map[size_t(k) * kPage]);
    t_.ReportProgress();
}

void JFSProcessor::ResizeRun::DataPhase() {
    const uint64_t n = s_.blockCount_;
    constexpr uint32_t kRun = 256;
    std::vector<uint8_t> buffer(size_t(kRun) * kPage);
    std::vector<uint32_t> targets(kRun);
    uint64_t b = data_.FindSet(0, 0, n);
    while (b != Bitmap::kNone && b < n) {
        uint32_t count = 1;
        while (count < kRun && b + count < n && data_.Test(b + count)) ++count;
        s_.ReadMetaBlocks(b, count, buffer.data());
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t block = b + i;
            targets[i] = Remap(block);
            if (dir_.Test(block)) {
                RemapDtree(&buffer[size_t(i) * kPage], false);
                Mark(targets[i]);
            } else if (!targetUsed_.Test(targets[i])) {
                // Its owner's tree or EA reference was rewritten first.
                Raise(COMMON_HERE, Err::BlockBitmapCorrupted);
            }
        }
        for (uint32_t i = 0; i < count;) {
            uint32_t run = 1;
            while (i + run < count && targets[i + run] == targets[i] + run) ++run;
            t_.WriteBytes(uint64_t(targets[i]) * kPage, uint64_t(run) * kPage,
                          &buffer[size_t(i) * kPage]);
            i += run;
        }
        t_.ReportProgress();
        t_.CheckCancel();
        b = data_.FindSet(b + count, 0, n);
    }
}

void JFSProcessor::ResizeRun::Write() {
    JFSProcessor& t = t_;
    const uint64_t sector = t.sectorSize_;
    const uint64_t log_pages = t.LogPagesFor();
    const uint64_t extents = inodes_.ExtentByInode().size();
    const uint64_t bytes = (log_pages - 1) * kPage + 0x8000 + 12 * kPage +
                           extents * kInodeExtentBytes + mapPages_.size() * kPage +
                           (treePagesWritten_ + indexPages_) * kPage + data_.CountSet(0) * kPage +
                           t.BlockMapPages() * kPage + 2 * kPage;
    if (log_pages < 8) Raise(COMMON_HERE, Err::ResizeImpossible);
    t.StartProgress(bytes / sector);
    targetUsed_.Init(t.blockCount_);
    targetUsed_.SetRange(0, t.filesetInodeBlock_, true);
    pass_ = kWrite;
    spare_.clear();
    reserveCursor_ = 0;
    reserveTaken_ = 0;
    const uint64_t counted_pages = treePagesWritten_;
    treePagesWritten_ = 0;
    InodePass();
    DataPhase();
    // Every source block has been read: from here on only the target's
    // own structures are written.
    if (!firstExtent_.empty()) {
        t.WriteBytes(uint64_t(t.filesetInodeBlock_) * kPage, kInodeExtentBytes,
                     firstExtent_.data());
        t.ReportProgress();
        firstExtent_.clear();
    }
    uint8_t log_uuid[16];
    t.FormatLog(log_uuid);
    const std::vector<uint8_t> zero(0x8000, 0);
    t.WriteBytes(0, zero.size(), zero.data());
    MapInode map_inode;
    WriteInodeMap({}, map_inode);
    if (treePagesWritten_ != counted_pages)
        Fail(COMMON_HERE, "invalid calculated reference page count");
    t.superTime_ = s_.superTime_;
    t.WriteAggregateInodeTables(s_.superTime_, &map_inode);
    t.inodeCount_ = uint32_t(inodes_.InodeCount());
    t.freeInodes_ = uint32_t(inodes_.FreeInodes());
    std::vector<uint8_t> map;
    t.BuildBlockMap(map, &targetUsed_);
    t.WriteBytes(kBlockMapFileAt, map.size(), map.data());
    t.ReportProgress();
    t.freeBlocks_ = t.blockCount_ - targetUsed_.CountSet(0, t.blockCount_);
    std::vector<uint8_t> sb(kPage);
    t.BuildSuperblock(sb.data(), s_.superTime_, log_uuid);
    t.WriteBytes(kSuperblockAt, kPage, sb.data());
    t.WriteBytes(kSecondSuperblockAt, kPage, sb.data());
    t.ReportProgress();
    t.CheckCopiedCount();
}

void JFSProcessor::CalculateParameters(const FormatParameters& parameters, FSProcessor* source) {
    resizeRun_.reset();
    PlanTarget(parameters, source);
    if (!source) return;
    JFSProcessor& from = static_cast<JFSProcessor&>(*source);
    auto run = std::make_shared<ResizeRun>(*this, from);
    run->Prepare();
    resizeRun_ = std::move(run);
}

void JFSProcessor::Resize(FSProcessor& source) {
    if (source.GetType() != kFsJFS) Raise(COMMON_HERE, Err::ResizeImpossible);
    JFSProcessor& from = static_cast<JFSProcessor&>(source);
    // Only a plan that CalculateParameters finished for this source is
    // carried out: after a refused plan the target's numbers are partial.
    if (!resizeRun_ || resizeRun_->Source() != &from) Raise(COMMON_HERE, Err::ResizeImpossible);
    std::shared_ptr<ResizeRun> run = std::move(resizeRun_);
    run->Write();
}

}  // namespace resizer

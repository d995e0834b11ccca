/*
 * Computes where the used blocks and inodes of a JFS volume go in a new layout. ResizePlan turns
 * the layout into position sets on one shared numbering, then answers lookups by rank: the k-th
 * moved block takes the k-th destination. InodeTablePlan places and numbers the inode extents and
 * keeps a set of taken blocks that later run requests extend. Build and Plan must therefore run
 * before the queries of their classes. The free functions at the end rebuild extent lists, size
 * the tree above them and cut the copy into batches.
 */
#include "resizer/jfs/jfs_resize_plan.h"

#include <algorithm>

#include "resizer/jfs/jfs_format.h"

namespace resizer::Jfs {

namespace {
constexpr uint64_t kNone = Bitmap::kNone;
constexpr const char* kNoRoom = "Resize canceled: try JFS defragfs tool first";
}  // namespace

void ResizePlan::Build(const Layout& layout) {
    if (!layout.sourceUsed || layout.sourceUsed->Size() < layout.sourceBlocks ||
        layout.targetMetadataEnd > layout.targetBlocks || layout.pageBlocks == 0 ||
        layout.extentBlocks == 0)
        RaiseInternal(COMMON_HERE, "Internal error: invalid JFS resize layout");
    layout_ = layout;
    // The caller may free these bitmaps after Build, so the stored layout drops the pointers and
    // later queries use the plan's own sets.
    layout_.sourceUsed = nullptr;
    layout_.sourceData = nullptr;
    layout_.sourceHeld = nullptr;
    size_ =
        std::max(layout.sourceBase + layout.sourceBlocks, layout.targetBase + layout.targetBlocks);
    if (layout.sourceHeld) size_ = std::max(size_, layout.sourceBase + layout.sourceHeld->Size());

    // Source side: used blocks, and what no destination may take (the
    // inode extents and the held blocks), at absolute positions.
    sourceUsed_.Init(size_);
    Bitmap source_kept(size_);
    Bitmap source_data(size_);
    for (uint64_t s = 0; s < layout.sourceBlocks; ++s) {
        if (layout.sourceUsed->Test(s)) sourceUsed_.Assign(s + layout.sourceBase, true);
        if (layout.sourceData && s < layout.sourceData->Size() && layout.sourceData->Test(s))
            source_data.Assign(s + layout.sourceBase, true);
    }
    if (layout.sourceHeld)
        for (uint64_t s = 0; s < layout.sourceHeld->Size(); ++s)
            if (layout.sourceHeld->Test(s)) source_kept.Assign(s + layout.sourceBase, true);
    for (const auto& [first, blocks] : layout.sourceExtents) {
        if (uint64_t(first) + blocks > layout.sourceBlocks)
            Raise(COMMON_HERE, Err::InodeBitmapCorrupted);
        source_kept.SetRange(first + layout.sourceBase, first + layout.sourceBase + blocks, true);
    }

    // Target side: the data area less the inode map pages and the planned
    // inode extents.
    targetFree_.Init(size_);
    targetFree_.SetRange(layout.targetBase + layout.targetMetadataEnd,
                         layout.targetBase + layout.targetBlocks, true);
    auto reserve = [&](uint32_t first, uint32_t blocks) {
        if (uint64_t(first) + blocks > layout.targetBlocks)
            Raise(COMMON_HERE, Err::BlockBitmapCorrupted);
        targetFree_.SetRange(first + layout.targetBase, first + layout.targetBase + blocks, false);
    };
    for (uint32_t page : layout.targetMapPages) reserve(page, layout.pageBlocks);
    for (uint32_t extent : layout.targetExtents) reserve(extent, layout.extentBlocks);

    // A used block that is not free in the target moves, also one that a
    // planned inode extent covers: such a block has no other place, and
    // leaving it out of the moved set would give it the destination of the
    // next moved block.
    moved_.Init(size_);
    destination_.Init(size_);
    toCopy_.Init(size_);
    for (uint64_t a = 0; a < size_; ++a) {
        const bool free_there = targetFree_.Test(a);
        const bool used = sourceUsed_.Test(a);
        if (used && !free_there) moved_.Assign(a, true);
        if (source_data.Test(a) && !free_there) toCopy_.Assign(a, true);
        if (free_there && !used && !source_kept.Test(a)) destination_.Assign(a, true);
    }
    movedView_.Build(moved_);
    destinationView_.Build(destination_);
    toCopyView_.Build(toCopy_);
    movedCount_ = movedView_.CountSet(0, size_);
    destinationCount_ = destinationView_.CountSet(0, size_);
    toCopyCount_ = toCopyView_.CountSet(0, size_);
    // This keeps RemapBlock within bounds: a moved block's rank is below movedCount_, hence below
    // destinationCount_. Equal counts pass, but leave no spare position for page runs.
    if (movedCount_ > destinationCount_) Fail(COMMON_HERE, kNoRoom);
    // From this start, page runs can coincide with places RemapBlock gives to moved blocks.
    // Passing ReserveStartAfterMoved to SetPageReserveStart separates the two; another Build
    // resets the start.
    pageReserveStart_ = layout_.targetMetadataEnd;
}

bool ResizePlan::Staying(uint32_t b) const {
    return b < layout_.sourceBlocks && sourceUsed_.Test(b + layout_.sourceBase) &&
           TargetFreeAt(b + layout_.sourceBase);
}

// A staying block only changes its base: with sourceBase 100 and targetBase 90, block 20 is
// position 120 and becomes target block 30. A moving block with three moved positions before it
// gets the fourth destination. Build fixes both sets, so repeated calls agree.
uint32_t ResizePlan::RemapBlock(uint32_t b) const {
    if (b == 0 || b >= layout_.sourceBlocks) Fail(COMMON_HERE, "invalid block in RemapBlock");
    const uint64_t a = b + layout_.sourceBase;
    if (!sourceUsed_.Test(a)) Fail(COMMON_HERE, "free block in RemapBlock");
    if (TargetFreeAt(a)) return uint32_t(a - layout_.targetBase);
    const uint64_t k = movedView_.CountSet(0, a);
    if (k >= destinationCount_) Fail(COMMON_HERE, "invalid block in RemapBlock");
    const uint64_t at = destinationView_.FindSet(k, 0, size_);
    if (at == CountedBitmap::kNone || at < layout_.targetBase)
        Fail(COMMON_HERE, "invalid block after remap");
    return uint32_t(at - layout_.targetBase);
}

// FindSet counts from 0, so rank movedCount_ is the first destination RemapBlock does not use.
// With none left the result is targetBlocks, where FindReservedPage finds nothing.
uint64_t ResizePlan::ReserveStartAfterMoved() const {
    if (movedCount_ >= destinationCount_) return layout_.targetBlocks;
    const uint64_t at = destinationView_.FindSet(movedCount_, 0, size_);
    return at == CountedBitmap::kNone ? layout_.targetBlocks : at - layout_.targetBase;
}

// Each call scans again from the left, so start and the reserve start must stay the same while n
// counts up. With base 0, destinations 10 to 13 and 15, and length 2, n = 0 gives 10, n = 1 gives
// 12 and n = 2 gives kNone.
uint64_t ResizePlan::FindReservedPage(uint64_t start, uint32_t length, uint64_t n) const {
    if (length == 0) return kNone;
    uint64_t a = std::max(start, pageReserveStart_) + layout_.targetBase;
    while (a < size_) {
        const uint64_t p = destinationView_.FindSet(0, a, size_);
        if (p == CountedBitmap::kNone || p + length > size_) return kNone;
        // A run must not be interrupted by a position that is not a
        // destination.
        if (destinationView_.CountSet(p, p + length) == length) {
            if (n == 0) return p - layout_.targetBase;
            --n;
            a = p + length;
        } else {
            a = p + 1;
        }
    }
    return kNone;
}

uint64_t InodeTablePlan::FindFreeRun(uint64_t start, uint32_t length) const {
    const uint64_t low = target_.metadataEnd, end = target_.blocks;
    if (length == 0 || start < low) start = low;
    auto search = [&](uint64_t from, uint64_t limit) -> uint64_t {
        uint64_t p = from;
        while (p + length <= limit) {
            const uint64_t hit = taken_.FindSet(p, 0, p + length);
            if (hit == Bitmap::kNone) return p;
            // A window starting anywhere from p to hit would contain the taken block, so hit + 1
            // is the next possible start.
            p = hit + 1;
        }
        return kNone;
    };
    const uint64_t found = search(start, end);
    // The second search must also try runs that begin below start and reach past it: for start 100
    // and length 4 its limit is 103, so the last run tried is 99 to 102.
    if (found != kNone) return found;
    // Wrap once: the part below the original start.
    return search(low, std::min<uint64_t>(end, start + length - 1));
}

// Works on the taken set Plan leaves behind; another Plan rebuilds that set and forgets the runs
// taken here.
uint64_t InodeTablePlan::TakeRun(uint64_t start, uint32_t length) {
    const uint64_t at = FindFreeRun(start, length);
    if (at == kNone) Fail(COMMON_HERE, kNoRoom);
    taken_.SetRange(at, at + length, true);
    return at;
}

void InodeTablePlan::Plan(const Target& target, uint64_t used_inodes, const Bitmap& reserved,
                          const std::vector<uint32_t>& reuse) {
    if (target.agSize == 0 || target.extentBlocks == 0 || target.metadataEnd > target.blocks ||
        target.filesetExtent + uint64_t(target.extentBlocks) > target.blocks ||
        reserved.Size() < target.blocks)
        RaiseInternal(COMMON_HERE, "Internal error: invalid JFS inode table layout");
    target_ = target;
    usedInodes_ = used_inodes;
    extentByInode_.clear();
    inodeByExtent_.clear();
    taken_.Init(target.blocks);
    for (uint64_t b = 0; b < target.blocks; ++b)
        if (reserved.Test(b)) taken_.Assign(b, true);

    // Rounds up, so 33 used inodes need two extents. With none used there is still one, the
    // fileset's own.
    const uint64_t extents = std::max<uint64_t>(1, (used_inodes + 31) / 32);
    if (extents > (uint64_t(1) << 27))
        Fail(COMMON_HERE, "calculated number of iag pages exceeds maximum");
    // The fileset extent is not marked in taken_ here, so reserved must cover it or it must lie
    // below metadataEnd for the search to avoid it.
    std::vector<uint32_t> placed{target.filesetExtent};
    // Places that are reused come first; the block bitmap must not have
    // them taken twice.
    Bitmap reused(target.blocks);
    for (const uint32_t at : reuse) {
        if (placed.size() >= extents) break;
        if (at < target.metadataEnd || uint64_t(at) + target.extentBlocks > target.blocks ||
            reused.CountSet(at, at + target.extentBlocks) != 0)
            Raise(COMMON_HERE, Err::BlockBitmapCorrupted);
        reused.SetRange(at, at + target.extentBlocks, true);
        taken_.SetRange(at, at + target.extentBlocks, true);
        placed.push_back(at);
    }
    uint64_t cursor = target.metadataEnd;
    for (uint64_t i = placed.size(); i < extents; ++i) {
        const uint64_t at = FindFreeRun(cursor, target.extentBlocks);
        if (at == kNone) Fail(COMMON_HERE, kNoRoom);
        if (taken_.CountSet(at, at + target.extentBlocks) != 0)
            Raise(COMMON_HERE, Err::BlockBitmapCorrupted);
        taken_.SetRange(at, at + target.extentBlocks, true);
        placed.push_back(uint32_t(at));
        // One extent per allocation group in turn.
        cursor = (at / target.agSize + 1) * target.agSize;
        // With agSize 8192, an extent at 8200 puts the cursor at 16384. Beyond the last block the
        // turn restarts at the data area, and groups receive further extents.
        if (cursor >= target.blocks) cursor = target.metadataEnd;
    }

    // Numbering: each group's extents, in block order, fill IAGs of their
    // own (128 extents each).
    std::sort(placed.begin(), placed.end());
    uint64_t iag = 0;
    for (size_t i = 0; i < placed.size();) {
        const uint64_t group = placed[i] / target.agSize;
        uint64_t k = 0;
        for (; i < placed.size() && placed[i] / target.agSize == group; ++i, ++k) {
            // If the first group has 130 extents, k = 129 falls in IAG 1, slot 1, and gets inode
            // (128 + 1) * 32 = 4128. The group uses two IAGs, so the next group begins at inode
            // 8192. These gaps are why the number can overflow even when the extent count passed
            // its check.
            const uint64_t first = (128 * (iag + k / 128) + k % 128) * 32;
            if (first > UINT32_MAX)
                Fail(COMMON_HERE, "calculated number of iag pages exceeds maximum");
            extentByInode_[uint32_t(first)] = placed[i];
            inodeByExtent_[placed[i]] = uint32_t(first);
        }
        iag += (k + 127) / 128;
    }
    if (iag >= 1032257) Fail(COMMON_HERE, "calculated number of iag pages exceeds maximum");
    iagPages_ = iag;
    // Number 0 goes to the lowest block in placed, so this rejects a plan in which another extent
    // lies below the fileset's.
    if (extentByInode_.begin()->second != target.filesetExtent)
        Raise(COMMON_HERE, Err::InodeBitmapCorrupted);
    orderedFirst_.clear();
    for (const auto& [first, block] : extentByInode_) orderedFirst_.push_back(first);
}

uint32_t InodeTablePlan::InodeForRank(uint64_t rank) const {
    if (rank >= usedInodes_ || rank / 32 >= orderedFirst_.size())
        Fail(COMMON_HERE, "invalid calculated inode in RemapInode");
    // Ranks are dense but inode numbers have gaps, hence the table. With first inodes 0, 32 and
    // 4096, rank 70 is entry 2, offset 6, giving inode 4102.
    return orderedFirst_[rank / 32] + uint32_t(rank % 32);
}

// Works block by block, so one source xad can split and several can join. Offset 0, length 4 with
// targets 200, 201, 300, 301 becomes two xads of length 2, at offsets 0 and 2. Overlapping or
// unordered input is refused.
std::vector<XadRun> RemapXads(const std::vector<XadRun>& source,
                              const std::function<uint32_t(uint64_t)>& remap) {
    constexpr uint32_t kMaxLength = 0xFFFFFF;
    std::vector<XadRun> out;
    uint64_t next_offset = 0;
    for (const XadRun& in : source) {
        if (in.length == 0 || in.length > kMaxLength || in.offset < next_offset)
            Raise(COMMON_HERE, Err::InodeCorrupted);
        for (uint32_t i = 0; i < in.length; ++i) {
            const uint64_t offset = in.offset + i;
            const uint64_t target = remap(in.address + i);
            if (!out.empty()) {
                XadRun& last = out.back();
                if (last.flag == in.flag && last.offset + last.length == offset &&
                    last.address + last.length == target && last.length < kMaxLength) {
                    ++last.length;
                    continue;
                }
            }
            out.push_back(XadRun{in.flag, offset, target, 1});
        }
        next_offset = in.offset + in.length;
    }
    return out;
}

std::vector<uint64_t> XtreeShape(uint64_t xads, uint32_t root_capacity) {
    constexpr uint64_t kPerPage = kPageEntries - 2;
    if (root_capacity < 3) RaiseInternal(COMMON_HERE, "Internal error: invalid xtree root");
    std::vector<uint64_t> levels;
    uint64_t entries = xads;
    // Two root slots are header. With capacity 10, 600 xads need 3 leaf pages, and 3 + 2 fits the
    // root, giving {3, 3}; up to 8 xads stay in the root as a single level.
    while (entries + 2 > root_capacity) {
        if (levels.size() == 4)
            Fail(COMMON_HERE, "root level exeeds maximum in FlushXtreePageCache");
        const uint64_t pages = (entries + kPerPage - 1) / kPerPage;
        levels.push_back(pages);
        entries = pages;
    }
    levels.push_back(entries);
    return levels;
}

std::vector<size_t> BatchEnds(size_t count, size_t max_blocks,
                              const std::function<uint32_t(size_t)>& page_part) {
    if (max_blocks == 0) RaiseInternal(COMMON_HERE, "Internal error: empty JFS copy batch");
    std::vector<size_t> ends;
    size_t start = 0;
    while (start < count) {
        // With four-entry pages, 8 entries and max_blocks 6, the end backs up from 6 to 4, giving
        // ends 4 and 8. An end equal to count needs no check.
        size_t end = std::min(count, start + max_blocks);
        // Carry a page the boundary would cut into the next batch.
        while (end < count && end > start && page_part(end) != 0) --end;
        if (end == start) RaiseInternal(COMMON_HERE, "Internal error: JFS copy batch below a page");
        ends.push_back(end);
        start = end;
    }
    return ends;
}

}  // namespace resizer::Jfs

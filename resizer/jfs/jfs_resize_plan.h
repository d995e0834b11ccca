// Where every block and inode of a JFS aggregate goes when it is rebuilt in
// another layout (a copy to another partition, or a grow, shrink or move on
// one disk). Source and target blocks share one numbering ("absolute"
// positions, each side shifted by its base), so that a position both
// volumes cover is the same disk sectors. A source block that lies in the
// target's data area and is free there keeps its position; every other used
// block takes, in block order, the next position that is free in the target
// and held by nothing of the source, so no block lands where a source block
// still waits to be read.
//
// The plan only computes: nothing here reads or writes a disk, and every
// refusal comes before the copy starts.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "file/bitmap.h"
#include "resizer/counted_bitmap.h"

namespace resizer::Jfs {

class ResizePlan {
public:
    static constexpr uint64_t kNone = Bitmap::kNone;

    struct Layout {
        uint64_t sourceBase = 0, targetBase = 0;
        uint32_t sourceBlocks = 0;  // source blockCount
        uint32_t targetBlocks = 0;  // target blockCount
        uint32_t targetMetadataEnd = 0;
        // Source data, EA, directory and tree blocks (the metadata, log,
        // inode map pages and inode extents already taken out).
        const Bitmap* sourceUsed = nullptr;
        // The part of sourceUsed whose bytes are copied as they are (not
        // only tree pages, which are rebuilt).
        const Bitmap* sourceData = nullptr;
        // Source blocks no destination may take although the copy does not
        // read them as data (source-relative, may reach past sourceBlocks):
        // on one disk the source's metadata, inode map pages and log, whose
        // contents are still read while the data moves.
        const Bitmap* sourceHeld = nullptr;
        // Source inode extents, {first block, blocks}.
        std::vector<std::pair<uint32_t, uint32_t>> sourceExtents;
        // Target inode map pages and planned inode extents (first blocks).
        std::vector<uint32_t> targetMapPages;
        uint32_t pageBlocks = 1;
        std::vector<uint32_t> targetExtents;
        uint32_t extentBlocks = 1;
    };

    // Builds the block sets and their counted views; the layout's bitmaps
    // are copied where needed and need not outlive the call.
    void Build(const Layout& layout);

    // The target block of a used source block; error 7 for block 0, a block
    // outside the source, a free block, or when the target has no place.
    uint32_t RemapBlock(uint32_t block) const;
    // The n-th (from 0) run of length consecutive destination positions at
    // or after the later of start and the reserve start (target blocks);
    // kNone when there is none. Runs do not overlap.
    uint64_t FindReservedPage(uint64_t start, uint32_t length, uint64_t n) const;
    void SetPageReserveStart(uint64_t target_block) { pageReserveStart_ = target_block; }
    // The reserve begins right after the destinations the moved blocks use.
    uint64_t ReserveStartAfterMoved() const;

    bool Staying(uint32_t source_block) const;
    uint64_t DestinationCount() const { return destinationCount_; }
    uint64_t MovedCount() const { return movedCount_; }
    uint64_t ToCopyCount() const { return toCopyCount_; }

private:
    bool TargetFreeAt(uint64_t a) const { return targetFree_.Test(a); }

    Layout layout_;
    uint64_t size_ = 0;
    Bitmap sourceUsed_, targetFree_, moved_, destination_, toCopy_;
    CountedBitmap movedView_, destinationView_, toCopyView_;
    uint64_t destinationCount_ = 0, movedCount_ = 0, toCopyCount_ = 0;
    uint64_t pageReserveStart_ = 0;
};

// Places and numbers the inode extents of the rebuilt aggregate: the used
// inodes are packed densely into ceil(used / 32) extents, the first being
// the fileset's existing extent, the others spread one per allocation group
// in turn over the target's free blocks. Numbers follow the inode map: the
// extents of each group, in block order, fill IAGs of their own.
class InodeTablePlan {
public:
    struct Target {
        uint32_t blocks = 0;  // blockCount
        uint32_t metadataEnd = 0;
        uint32_t agSize = 0;  // blocks per allocation group
        uint32_t filesetExtent = 0;
        uint32_t extentBlocks = 0;  // blocks per 16 KiB
    };
    // reserved: target blocks no extent may take (target-relative, size of
    // the target); positions below metadataEnd never qualify. reuse: first
    // blocks of extent places taken before any other, in the order given
    // and as long as extents remain to place (on one disk, the source's own
    // inode extents that lie in the target's data area: the copy parks what
    // they hold before it writes there); each must lie in the data area
    // and is taken even where reserved is set. Raises "Resize canceled: try
    // JFS defragfs tool first" when an extent finds no room, before
    // anything is written.
    void Plan(const Target& target, uint64_t used_inodes, const Bitmap& reserved,
              const std::vector<uint32_t>& reuse = {});

    // First block of a free run of length target blocks at or after start,
    // wrapping once to the data area's beginning; kNone when there is none.
    uint64_t FindFreeRun(uint64_t start, uint32_t length) const;
    // FindFreeRun, and the run is taken (no later run or extent gets it);
    // raises "Resize canceled: try JFS defragfs tool first" when there is
    // no room.
    uint64_t TakeRun(uint64_t start, uint32_t length);

    // Target inode for the r-th allocated source inode (rank from 0).
    uint32_t InodeForRank(uint64_t rank) const;
    uint64_t InodeCount() const { return 32 * extentByInode_.size(); }
    uint64_t FreeInodes() const { return InodeCount() - usedInodes_; }
    uint64_t IagPages() const { return iagPages_; }
    // First inode number -> first block, and the reverse.
    const std::map<uint32_t, uint32_t>& ExtentByInode() const { return extentByInode_; }
    const std::map<uint32_t, uint32_t>& InodeByExtent() const { return inodeByExtent_; }

private:
    Target target_;
    Bitmap taken_;
    uint64_t usedInodes_ = 0, iagPages_ = 0;
    std::map<uint32_t, uint32_t> extentByInode_, inodeByExtent_;
    std::vector<uint32_t> orderedFirst_;
};

// One extent descriptor of an xtree: logical offset and address in
// blocks, length below 2^24.
struct XadRun {
    uint8_t flag = 0;
    uint64_t offset = 0;
    uint64_t address = 0;
    uint32_t length = 0;
    bool operator==(const XadRun&) const = default;
};

// The xads of a rebuilt file: each source block goes to remap(block) at its
// own logical offset. Neighbouring blocks join one xad when offsets and
// targets both continue and the flags agree; a hole (an offset gap) always
// starts a new xad, so a sparse file keeps its layout.
std::vector<XadRun> RemapXads(const std::vector<XadRun>& source,
                              const std::function<uint32_t(uint64_t)>& remap);

// Pages per level of the xtree that holds xads leaf entries under an
// inode root of root_capacity entries (header slots included): level 0 are
// the leaf pages, the last entry is the root's entry count. Pages hold 254
// xads; a fifth level is error 7.
std::vector<uint64_t> XtreeShape(uint64_t xads, uint32_t root_capacity);

// Batch boundaries of the data phase over a list of source blocks: each
// batch holds at most max_blocks entries, and none ends inside a directory
// page (with blocks below 4 KiB a page spans several list entries), so a
// page is always rewritten whole within one batch's buffer. page_part(i)
// is, for entry i, its position inside its directory page (0 for a page's
// first block and for every other block). Returns the end index of each
// batch; a page longer than a batch is an internal error.
std::vector<size_t> BatchEnds(size_t count, size_t max_blocks,
                              const std::function<uint32_t(size_t)>& page_part);

}  // namespace resizer::Jfs

// The tree scan of a ReiserFS volume: every used block outside the fixed
// area must be referenced exactly once, as a tree node or as file data.
// Bookkeeping is by rank (the number of used blocks below a block), one
// bit per used block.
#include <algorithm>
#include <cstring>
#include <vector>

#include "processor/byte_order.h"
#include "resizer/reiserfs/reiserfs_layout.h"
#include "resizer/reiserfs/reiserfs_processor.h"
#include "resizer/sector_buffer.h"

namespace resizer {

using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;
using Processor::Bytes::GetLe64;
using Processor::Bytes::PutLe32;
using namespace ReiserFS;

namespace {

[[noreturn]] void Corrupt(uint64_t where) {
    Raise(where, Err::NodeCorrupted);
}

// The sum is formed in 64 bits, so it cannot wrap before the clamp; a full counter stays at
// UINT32_MAX.
void AddSaturating(uint32_t& counter, uint64_t n) {
    counter = uint32_t(std::min<uint64_t>(UINT32_MAX, uint64_t(counter) + n));
}

}  // namespace

// The rank is the bit index into both per-block bitmaps: if blocks 9000, 9001 and 9005 are the
// only used ones, 9005 has rank 2. The used test must come first, because the free block 9003
// would also get rank 2 and be taken for 9005.
void ReiserFSProcessor::CheckPointer(uint32_t p, bool as_node) {
    if (p < journalEnd_ || p >= blockCount_) Corrupt(COMMON_HERE);
    if (!usedBlocks_.Test(p)) Raise(COMMON_HERE, Err::BlockBitmapCorrupted);
    const uint64_t r = usedRank_.CountSet(0, p);
    // A second reference to any block fails here.
    if (pointerNodes_.Test(r) || seenBlocks_.Test(r)) Corrupt(COMMON_HERE);
    (as_node ? pointerNodes_ : seenBlocks_).Assign(r, true);
}

// Serves two passes. With rewrite false it checks every pointer, marks its target and counts the
// stat data; with rewrite true it only replaces pointers through RemapBlock. The result says
// whether the node holds pointers, which TreeScan uses to keep or drop its bit in pointerNodes_; a
// rewrite answers false.
bool ReiserFSProcessor::ProcessNode(uint8_t* node, bool rewrite) {
    const uint32_t bs = BlockSize();
    const uint32_t level = GetLe16(node + kNodeLevel);
    const uint32_t n = GetLe16(node + kNodeItems);
    bool holds = false;
    if (level == 1) {
        if (n > (bs - kNodeHead) / kItemHead) Corrupt(COMMON_HERE);
        uint32_t limit = bs;
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* ih = node + kNodeHead + kItemHead * i;
            const uint32_t length = GetLe16(ih + kIhLength);
            // An empty item has no body, so its location is neither checked nor allowed to move
            // the limit.
            if (length == 0) continue;
            const uint32_t location = GetLe16(ih + kIhLocation);
            // Bodies are packed from the end of the block downwards, each
            // below the one before and above the item heads.
            if (location < kNodeHead + kItemHead * n || location >= limit ||
                length > limit - location)
                Corrupt(COMMON_HERE);
            // With 4096-byte blocks, a 44-byte body at 4052 passes and the limit becomes 4052; a
            // next body at 4000 may then be at most 52 bytes long.
            limit = location;
            uint8_t* body = node + location;
            // The newer key format keeps the type in the top four bits of the last key word, the
            // older one uses the whole word. The same word must therefore not be decoded before
            // the format is known.
            const bool format2 = (GetLe16(ih + kIhVersion) & 0xFFF) != 0;
            const uint32_t type_word = GetLe32(ih + 12);
            const bool indirect = format2 ? (type_word >> 28) == 1 : type_word == 0xFFFFFFFEu;
            const bool stat = format2 ? (type_word >> 28) == 0 : type_word == 0;
            if (indirect) {
                for (uint32_t at = 0; at + 4 <= length; at += 4) {
                    const uint32_t p = GetLe32(body + at);
                    // A zero pointer is a hole in a sparse file: it names no block, so it is
                    // neither checked nor remapped.
                    if (p == 0) continue;
                    if (rewrite) {
                        PutLe32(body + at, RemapBlock(p));
                    } else {
                        CheckPointer(p, false);
                        holds = true;
                    }
                }
                continue;
            }
            if (rewrite || !stat) continue;
            // This must precede the reads at fixed offsets below, which rely on a complete stat
            // body.
            if (length < (format2 ? kStat2Bytes : kStat1Bytes)) Corrupt(COMMON_HERE);
            const uint32_t mode = GetLe16(body);
            switch (mode & 0xF000) {
                case 0x8000: {
                    const uint32_t links = format2 ? GetLe32(body + 4) : GetLe16(body + 2);
                    const uint64_t size = format2 ? GetLe64(body + 8) : GetLe32(body + 8);
                    AddSaturating(fileCount_, 1);
                    // Only names beyond the first count: a file with 3 links adds 2. The test also
                    // keeps a link count of 0 from wrapping.
                    if (links > 1) AddSaturating(extraLinks_, links - 1);
                    dataBytes_ = size > UINT64_MAX - dataBytes_ ? UINT64_MAX : dataBytes_ + size;
                    break;
                }
                case 0x4000:
                    AddSaturating(directoryCount_, 1);
                    break;
                case 0xA000:
                    AddSaturating(symlinkCount_, 1);
                    break;
                case 0x6000:
                    AddSaturating(blockDeviceCount_, 1);
                    break;
                case 0x2000:
                    AddSaturating(charDeviceCount_, 1);
                    break;
                case 0xC000:
                    AddSaturating(socketCount_, 1);
                    break;
                case 0x1000:
                    AddSaturating(fifoCount_, 1);
                    break;
                default:
                    break;
            }
        }
        return holds;
    }
    if (level < 2 || level > 5) Corrupt(COMMON_HERE);
    // With 4096-byte blocks the limit is 4064 / 24 = 169 keys; together with 170 children they end
    // at byte 4088, inside the block.
    if (n > (bs - 32) / (kKeyBytes + kChildBytes)) Corrupt(COMMON_HERE);
    uint8_t* children = node + kNodeHead + kKeyBytes * n;
    // There is one child more than there are keys, so a node without keys still has one.
    for (uint32_t i = 0; i <= n; ++i) {
        uint8_t* child = children + kChildBytes * i;
        if (rewrite) {
            PutLe32(child, RemapBlock(GetLe32(child)));
        } else {
            CheckPointer(GetLe32(child), true);
            holds = true;
        }
    }
    return rewrite ? false : holds;
}

// A node is pending while its bit is set in pointerNodes_ and clear in seenBlocks_. Each round
// reads a batch of pending nodes, and their children become pending in turn. scanned_ turns true
// only after the final check.
void ReiserFSProcessor::TreeScan() {
    scanned_ = false;
    ReadBitmaps();
    fileCount_ = directoryCount_ = 0;
    dataBytes_ = 0;
    extraLinks_ = symlinkCount_ = blockDeviceCount_ = charDeviceCount_ = 0;
    socketCount_ = fifoCount_ = 0;
    usedRank_.Build(usedBlocks_);
    const uint64_t n = usedBlocks_.CountSet(0);
    // The highest used block has rank n - 1; one more than its number is the smallest block count
    // that still covers it.
    safeShrinkBlocks_ = uint32_t(usedRank_.FindSet(n - 1, 0, CountedBitmap::kNone) + 1);
    pointerNodes_.Init(n);
    seenBlocks_.Init(n);
    // No parent points to the root, so it is entered here as the first pending node.
    pointerNodes_.Assign(usedRank_.CountSet(0, rootBlock_), true);

    const uint32_t bs = BlockSize();
    // No more than the used blocks: small volumes need no 4 MiB buffer.
    const uint64_t batch = std::min(n, std::max<uint64_t>(1, 4194304 / (uint64_t(bs) + 4)));
    SectorBuffer buffer(size_t(batch * bs), sectorSize_);
    std::vector<uint32_t> list(static_cast<size_t>(batch));
    std::vector<uint64_t> ranks(static_cast<size_t>(batch));
    uint64_t from = 0;
    bool from_start = true;
    for (;;) {
        uint64_t count = 0;
        uint64_t r = from;
        while (count < batch) {
            r = pointerNodes_.FindSet(r, 0, n);
            if (r == Bitmap::kNone) break;
            if (!seenBlocks_.Test(r)) {
                // Marked before the node is read, so a pointer back to it is refused even after
                // its pointerNodes_ bit is dropped.
                seenBlocks_.Assign(r, true);
                ranks[size_t(count)] = r;
                list[size_t(count++)] = uint32_t(usedRank_.FindSet(r, 0, CountedBitmap::kNone));
            }
            ++r;
        }
        if (count == 0) {
            // Nodes found behind the walk wait for a walk from rank 0.
            if (from_start) break;
            from = 0;
            from_start = true;
            continue;
        }
        // A full batch leaves r just past its last node, and the next walk goes on from there.
        from = r == Bitmap::kNone ? 0 : r;
        from_start = from == 0;
        ReadBlockListMapped(list.data(), count, buffer.Data());
        for (uint64_t i = 0; i < count; ++i)
            if (!ProcessNode(buffer.Data() + i * bs, false)) pointerNodes_.Assign(ranks[i], false);
    }
    // A clear bit means a used block the tree never reached. If it is also marked as a node, the
    // walk itself left it pending; otherwise the bitmap claims a block that nothing references.
    const uint64_t missing = seenBlocks_.FindClear(0, 0, n);
    if (missing != Bitmap::kNone) {
        if (pointerNodes_.Test(missing))
            RaiseInternal(COMMON_HERE, "Internal error: not all blocks are processed");
        Raise(COMMON_HERE, Err::BlockBitmapCorrupted);
    }
    seenBlocks_.Release();
    scanned_ = true;
}

}  // namespace resizer

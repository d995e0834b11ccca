/*
 * Turns an XFS superblock into checked geometry fields, then builds a used-block bitmap from what
 * each allocation group records as free. ReadSuperblock has to run first, because later steps
 * scale every position by the sizes it stores. LoadUsedBlocks starts with all blocks used and
 * clears those named by a group's free list and by the b-tree that WalkFreeTree descends, so a
 * block no record mentions stays used. GetBitmap gives that bitmap away and has it built again on
 * the next request. The label change and the volume description use the same fields but not the
 * bitmap.
 */
#include "resizer/xfs/xfs_processor.h"

#include <cstring>
#include <utility>

#include "processor/byte_order.h"
#include "resizer/processor_factory.h"
#include "resizer/sector_buffer.h"

namespace resizer {

using Processor::Bytes::GetBe16;
using Processor::Bytes::GetBe32;
using Processor::Bytes::GetBe64;

namespace {

constexpr uint32_t kSbMagic = 0x58465342;    // "XFSB"
constexpr uint32_t kAgfMagic = 0x58414746;   // "XAGF"
constexpr uint32_t kAbtbMagic = 0x41425442;  // "ABTB"
// Leads to refusal only together with a nonzero byte at 0xB3; the bit alone passes.
constexpr uint32_t kSharedBit = 0x200;
// Words of the description that carry the i-node size and count.
constexpr int kInodeSizeWord = 6, kInodeCountWord = 7;
// Deeper trees than this do not exist on a valid volume.
constexpr uint32_t kMaxLevels = 8;

std::unique_ptr<FSProcessor> MakeXfs() {
    return std::make_unique<XFSProcessor>();
}

// Never returns, so code after a check can rely on the condition having held.
[[noreturn]] void Corrupted(uint64_t where) {
    Raise(where, Err::BlockBitmapCorrupted);
}

}  // namespace

void RegisterXFSProcessor() {
    ResizerFactoryTable::Set(kFsXFS, &MakeXfs);
}

XFSProcessor::XFSProcessor() = default;
XFSProcessor::~XFSProcessor() = default;

// The geometry members are assigned only after the raw fields pass their checks. The partition
// size and journal checks come later and can throw with some members already set. The result is
// fsSectors_, not the size computed from the superblock.
uint64_t XFSProcessor::ReadSuperblock() {
    if (sectorSize_ != 512) throw InvalidFileSystem();
    SectorBuffer sector(512, 512);
    ReadSectors(0, 1, sector.Data());
    const uint8_t* s = sector.Data();
    if (GetBe32(s) != kSbMagic) throw InvalidFileSystem();

    const uint32_t block_size = GetBe32(s + 0x04);
    const uint64_t data_blocks = GetBe64(s + 0x08);
    const uint64_t rt_blocks = GetBe64(s + 0x10);
    const uint64_t log_start = GetBe64(s + 0x30);
    const uint64_t root = GetBe64(s + 0x38);
    const uint32_t rt_extent = GetBe32(s + 0x50);
    const uint32_t ag_blocks = GetBe32(s + 0x54);
    const uint32_t ag_count = GetBe32(s + 0x58);
    const uint32_t log_blocks = GetBe32(s + 0x60);
    const uint16_t version = GetBe16(s + 0x64);
    const uint16_t sect_size = GetBe16(s + 0x66);
    const uint16_t inode_size = GetBe16(s + 0x68);
    const uint16_t per_block = GetBe16(s + 0x6A);
    const uint8_t block_log = s[0x78];
    const uint8_t sect_log = s[0x79];
    const uint8_t ag_log = s[0x7C];
    const uint8_t max_pct = s[0x7F];

    const uint32_t low = version & 0xF;
    if (!(low == 1 || low == 2 || low == 3 || low == 4) ||
        ((version & kSharedBit) && s[0xB3] != 0) || log_start == 0)
        throw ErrorInSuperblock(COMMON_HERE, Err::UnsupportedFsVersion);

    // Order matters: ag_count is tested for 0 before ag_count - 1 is formed. Sizes and their
    // logarithms must agree (4096 goes with 12), the last group must have at least 64 blocks, and
    // the total in 512-byte sectors must fit 32 bits, which keeps block numbers within uint32_t.
    // Volumes with realtime blocks are refused.
    const bool sane = ag_count != 0 && sect_size >= 512 && sect_size <= 32768 && sect_log >= 9 &&
                      sect_log <= 15 && (1u << sect_log) == sect_size && block_size >= 512 &&
                      block_size <= 65536 && block_log >= 9 && block_log <= 16 &&
                      (1u << block_log) == block_size && inode_size >= 256 && inode_size <= 2048 &&
                      uint64_t(block_size) * rt_extent >= 4096 &&
                      uint64_t(block_size) * rt_extent <= 1073741824 && max_pct <= 100 &&
                      data_blocks != 0 && ag_blocks != 0 &&
                      data_blocks <= uint64_t(ag_count) * ag_blocks &&
                      data_blocks >= uint64_t(ag_count - 1) * ag_blocks + 64 &&
                      data_blocks * (block_size / 512) <= UINT32_MAX &&
                      rt_blocks * (block_size / 512) <= UINT32_MAX && rt_blocks == 0 &&
                      ag_log < 32 && (uint64_t(1) << ag_log) >= ag_blocks && per_block != 0;
    if (!sane) throw ErrorInSuperblock(COMMON_HERE, Err::UnsupportedFileSystem);
    if (block_size % sect_size != 0 || block_size > 4096) throw InvalidFileSystem();

    version_ = version;
    features2_ = GetBe32(s + 0xC8);
    agCount_ = ag_count;
    agBlocks_ = ag_blocks;
    xfsSector_ = sect_size;
    blockSize_ = block_size;
    sectorsPerBlock_ = block_size / 512;
    blockCount_ = data_blocks;
    if (blockCount_ * sectorsPerBlock_ > fsSectors_)
        throw ErrorInSuperblock(COMMON_HERE, Err::InvalidPartitionSize);
    freeBlocks_ = GetBe64(s + 0x90);
    logBlocks_ = log_blocks;
    // The log's place is stored as (group << ag_log) | block in group.
    const uint64_t log_group = log_start >> ag_log;
    const uint64_t log_offset = log_start & ((uint64_t(1) << ag_log) - 1);
    // The stored value has gaps when ag_blocks is not a power of two, so it is no plain block
    // number. With ag_log 16 and ag_blocks 50000, a log_start of 131077 means group 2, block 5,
    // which gives 2 * 50000 + 5 = 100005.
    const uint64_t linear = log_group * ag_blocks + log_offset;
    if (log_group >= ag_count || linear > blockCount_ || linear + log_blocks >= blockCount_)
        RaiseInternal(COMMON_HERE, "Internal error: Invalid journal position");
    logStart_ = uint32_t(linear);
    rootInode_ = uint32_t(root);
    inodeSize_ = inode_size;
    inodesPerBlock_ = per_block;
    inodeCount_ = GetBe64(s + 0x80);
    freeInodes_ = GetBe64(s + 0x88);
    std::memcpy(volumeId_, s + 0x20, 16);
    std::memcpy(label_, s + 0x6C, 12);
    return fsSectors_;
}

// Clears the bits from first up to, but not including, first + count. There is no range check
// here; callers compare the extent with the group length beforehand.
void XFSProcessor::MarkFree(uint64_t first, uint64_t count) {
    used_.SetRange(first, first + count, false);
}

// Depth-first walk in which level counts down to 0 at the leaves and must match the level stored
// in each block, so the starting level bounds the recursion. One visited bitmap serves the whole
// walk of a group, which stops loops and shared children.
void XFSProcessor::WalkFreeTree(uint32_t group, uint32_t group_length, uint32_t block,
                                uint32_t level, Bitmap& visited, uint8_t* buffer) {
    // A pointer outside the group, into the group's headers, or to a block
    // seen before is damage; following it would read or free the wrong
    // blocks.
    const uint32_t headers = (4 * xfsSector_ + blockSize_ - 1) / blockSize_;
    // headers is four file system sectors rounded up to whole blocks: 1 for 512-byte sectors in
    // 4096-byte blocks, 4 for 512-byte blocks. The length test must precede visited.Test, as
    // visited has only group_length bits.
    if (block < headers || block >= group_length || visited.Test(block)) Corrupted(COMMON_HERE);
    visited.Assign(block, true);
    const uint64_t base = uint64_t(group) * agBlocks_;
    ReadSectors((base + block) * sectorsPerBlock_, sectorsPerBlock_, buffer);
    if (GetBe32(buffer) != kAbtbMagic)
        RaiseInternal(COMMON_HERE, "Internal error: Bad magic in XFS SBtree block");
    if (GetBe16(buffer + 4) != level) Corrupted(COMMON_HERE);
    const uint32_t records = GetBe16(buffer + 6);
    if (level == 0) {
        // Leaf records take 8 bytes after a 16-byte header, so a 4096-byte block holds at most
        // 510. Zero records are accepted, as a group may have no free extent.
        if (records > (blockSize_ - 16) / 8) Corrupted(COMMON_HERE);
        for (uint32_t i = 0; i < records; ++i) {
            const uint8_t* r = buffer + 16 + size_t(i) * 8;
            // Kept in 64 bits so the sum cannot wrap: in 32 bits, 0xFFFFFFFF + 2 would become 1
            // and pass the length test.
            const uint64_t start = GetBe32(r), count = GetBe32(r + 4);
            if (count == 0 || start + count > group_length) Corrupted(COMMON_HERE);
            MarkFree(base + start, count);
        }
        return;
    }
    // Pointers start after the room for max_keys 8-byte keys, however many records are in use.
    // With 4096-byte blocks max_keys is 340 and the pointers start at 16 + 2720 = 2736.
    const uint32_t max_keys = (blockSize_ - 16) / 12;
    if (records == 0 || records > max_keys) Corrupted(COMMON_HERE);
    // The node is read again below each child; keep its pointers.
    std::vector<uint32_t> children(records);
    for (uint32_t i = 0; i < records; ++i)
        children[i] = GetBe32(buffer + 16 + size_t(max_keys) * 8 + size_t(i) * 4);
    for (uint32_t child : children)
        WalkFreeTree(group, group_length, child, level - 1, visited, buffer);
}

// loaded_ is set only at the end, so a first load that throws leaves no half-built bitmap for
// GetBitmap to hand out.
void XFSProcessor::LoadUsedBlocks() {
    used_.Init(blockCount_);
    used_.SetRange(0, blockCount_, true);
    SectorBuffer header(xfsSector_, 512);
    SectorBuffer block(blockSize_, 512);
    const uint32_t per_sector = xfsSector_ / 512;
    const uint32_t list_entries = xfsSector_ / 4;
    uint64_t total = 0;
    for (uint32_t g = 0; g < agCount_; ++g) {
        const uint64_t base = uint64_t(g) * agBlocks_;
        const uint64_t first = base * sectorsPerBlock_;
        ReadSectors(first + per_sector, per_sector, header.Data());
        const uint8_t* agf = header.Data();
        if (GetBe32(agf) != kAgfMagic || GetBe32(agf + 4) != 1)
            throw ErrorInSuperblock(COMMON_HERE, Err::UnsupportedFileSystem);
        const uint32_t length = GetBe32(agf + 0x0C);
        const uint32_t root = GetBe32(agf + 0x10);
        const uint32_t levels = GetBe32(agf + 0x1C);
        const uint32_t fl_first = GetBe32(agf + 0x28);
        const uint32_t fl_last = GetBe32(agf + 0x2C);
        const uint32_t fl_count = GetBe32(agf + 0x30);
        // The group must lie inside the volume before any of its blocks is
        // marked.
        if (length > agBlocks_ || base + length > blockCount_ || levels == 0 || levels > kMaxLevels)
            Corrupted(COMMON_HERE);
        // Overwrites the sector read before; the values needed from it are already in locals.
        ReadSectors(first + 3 * uint64_t(per_sector), per_sector, header.Data());
        const uint8_t* list = header.Data();
        if (fl_count != 0) {
            if (fl_first >= list_entries || fl_last >= list_entries || fl_count > list_entries)
                Corrupted(COMMON_HERE);
            // The list is a ring that may wrap past its end. With 128 entries, first 126 and last
            // 1, the span is (1 + 128 - 126) % 128 + 1 = 4, for entries 126, 127, 0 and 1.
            const uint32_t span = (fl_last + list_entries - fl_first) % list_entries + 1;
            if (span != fl_count) Corrupted(COMMON_HERE);
            for (uint32_t i = fl_first, n = 0; n < fl_count; ++n, i = (i + 1) % list_entries) {
                const uint32_t entry = GetBe32(list + size_t(i) * 4);
                if (entry >= length) Corrupted(COMMON_HERE);
                MarkFree(base + entry, 1);
            }
        }
        Bitmap visited(length);
        // levels counts the root too, so a one-level tree has its root at level 0, as a leaf.
        WalkFreeTree(g, length, root, levels - 1, visited, block.Data());
        total += length;
        // A leaf extent starting at block 0 passes the length test, so a record that frees one of
        // the group's first three blocks is caught here.
        for (uint64_t b = 0; b < 3 && b < length; ++b)
            if (!used_.Test(base + b)) Corrupted(COMMON_HERE);
    }
    // Each length is capped by its group's place in the volume, so the sum matches only if every
    // group is full length.
    if (blockCount_ > fsSectors_ / sectorsPerBlock_ || total != blockCount_)
        throw ErrorInSuperblock(COMMON_HERE, Err::InvalidPartitionSize);
    // Done after all groups, so no free record can leave a log block cleared.
    used_.SetRange(logStart_, uint64_t(logStart_) + logBlocks_, true);
    loaded_ = true;
}

// Bit 0 of mode skips everything, and GetBitmap then loads on demand. With a recorded description
// the counters come from it and no block is read; without one the volume is scanned and the
// counters the scan does not produce are zeroed.
void XFSProcessor::ReadControlStructures(uint32_t mode, const VolumeInfo* recorded) {
    if (mode & 1) return;
    if (!recorded) {
        LoadUsedBlocks();
        fileCount_ = 0;
        directoryCount_ = 0;
        dataBytes_ = 0;
        std::memset(reserved_, 0, sizeof reserved_);
        return;
    }
    freeBlocks_ = recorded->freeBlocks;
    fileCount_ = recorded->fileCount;
    directoryCount_ = recorded->directoryCount;
    dataBytes_ = recorded->dataBytes;
    std::memcpy(reserved_, recorded->objectCounts, sizeof reserved_);
    // Kept in blocks and turned back into sectors by GetVolumeInfo: 8192 sectors at 8 per block
    // become 1024. The zero test avoids a division before a superblock has set the block size.
    recordedSize_ = sectorsPerBlock_ ? recorded->shrinkLimit / sectorsPerBlock_ : 0;
}

void XFSProcessor::GetVolumeInfo(VolumeInfo& d) {
    FSProcessor::GetVolumeInfo(d);
    std::memcpy(d.objectCounts, reserved_, sizeof reserved_);
    d.journalBlocks = logBlocks_;
    const uint64_t limit = uint64_t(recordedSize_) * sectorsPerBlock_;
    d.shrinkLimit = limit > UINT32_MAX ? UINT32_MAX : uint32_t(limit);
    // Only the low four bits are the version number; the rest are flags.
    d.layoutWords[1] = (version_ & 0xF) == 4 ? 0x400 : 0;
    // The superblock's i-node values, for the properties to show: size,
    // allocated and free i-nodes, in the words the ext2/ext3 processor
    // uses. A count past 32 bits is left out (0: unknown) rather than cut.
    d.layoutWords[kInodeSizeWord] = inodeSize_;
    // A free count above the total is left out as well, together with the total.
    if (inodeCount_ <= UINT32_MAX && freeInodes_ <= inodeCount_) {
        d.layoutWords[kInodeCountWord] = uint32_t(inodeCount_);
        d.freeObjects = uint32_t(freeInodes_);
    }
}

void XFSProcessor::SetVolumeInfo(const VolumeInfo& d) {
    FSProcessor::SetVolumeInfo(d);
    std::memcpy(reserved_, d.objectCounts, sizeof reserved_);
    // A description of an older image has none; what the superblock gave
    // stays.
    if (inodeSize_ == 0) inodeSize_ = uint16_t(d.layoutWords[kInodeSizeWord]);
    // Both counts are replaced together, so they come from the same source.
    if (inodeCount_ == 0) {
        inodeCount_ = d.layoutWords[kInodeCountWord];
        freeInodes_ = d.freeObjects;
    }
}

void XFSProcessor::SetLabel(const FormatParameters& p) {
    if (!p.labelGiven) return;
    DisableCancel();
    // Every group keeps a copy of the superblock and the tools take the
    // label the copies agree on, so each copy gets it. All are read and
    // checked before the first write; the primary is written last.
    const uint64_t per_group = uint64_t(agBlocks_) * sectorsPerBlock_;
    // Holds the first 512 bytes of each copy; they go back as read except for the label.
    SectorBuffer sectors(size_t(agCount_) * 512, 512);
    for (uint32_t g = 0; g < agCount_; ++g) {
        uint8_t* s = sectors.Data() + size_t(g) * 512;
        ReadSectors(g * per_group, 1, s);
        if (GetBe32(s) != kSbMagic)
            throw ErrorInSuperblock(COMMON_HERE, Err::UnsupportedFileSystem);
        std::memcpy(s + 0x6C, p.label, 12);
    }
    std::memcpy(label_, p.label, 12);
    // The test reads g before lowering it, so four groups are written as 3, 2, 1, 0 without the
    // unsigned counter wrapping inside the loop.
    for (uint32_t g = agCount_; g-- > 0;)
        WriteSectors(g * per_group, 1, sectors.Data() + size_t(g) * 512);
}

// After the swap used_ holds the caller's old bitmap, so loaded_ is cleared and the next call
// rebuilds from the volume.
void XFSProcessor::GetBitmap(Bitmap& used) {
    if (!loaded_) LoadUsedBlocks();
    std::swap(used, used_);
    loaded_ = false;
}

}  // namespace resizer

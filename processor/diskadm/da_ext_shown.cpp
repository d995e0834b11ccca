/*
 * Reads an ext2/ext3 superblock out of a disk region and turns it into the figures a properties
 * view can show. ReadExtShown checks the values against each other and the region first, then
 * fills the result and marks it valid as its last act. Reads go through ReadBytes, which maps byte
 * offsets onto whole sectors and refuses to leave the region. JournalBlocks follows the superblock
 * to the first group's i-node table for the journal's size, and its failure costs only that one
 * figure.
 */
#include "processor/diskadm/da_ext_shown.h"

#include <cstring>
#include <vector>

#include "processor/byte_order.h"
#include "processor/diskadm/da_param_ids.h"
#include "resizer/ext2fs/ext2fs_layout.h"
#include "storage/simple_disk.h"

namespace DaProcessor {

namespace {

using namespace resizer::Ext2Layout;
using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;

// Bytes of the region from a byte offset, read through the sectors that
// hold them; false past the region's end or on a failed read.
bool ReadBytes(Fdisk::SimpleDisk& disk, uint32_t ss, uint64_t first, uint64_t sectors,
               uint64_t offset, uint32_t length, uint8_t* out) {
    // Rounds outward to whole sectors: 1024 bytes at offset 1024 are sectors 2 to 3 with 512-byte
    // sectors, but sector 0 alone with 4096-byte ones, copied from byte 1024 of the buffer.
    const uint64_t from = offset / ss, to = (offset + length + ss - 1) / ss;
    if (to > sectors || to <= from) return false;
    std::vector<uint8_t> buffer(size_t(to - from) * ss);
    // A nonzero answer from IoOp is a failure, so out is written only after a good read.
    if (disk.IoOp(Fdisk::SimpleDisk::kRead, first + from, buffer.data(), to - from)) return false;
    std::memcpy(out, buffer.data() + offset % ss, length);
    return true;
}

// The journal i-node's size in blocks, when the journal lies in this
// volume and its i-node in the first group; else 0.
uint64_t JournalBlocks(Fdisk::SimpleDisk& disk, uint32_t ss, uint64_t first, uint64_t sectors,
                       const uint8_t* sb, uint64_t blockBytes, uint64_t inodeBytes) {
    // A nonzero journal device means an external journal, which has no size to read here.
    if (!(GetLe32(sb + kCompat) & kCompatHasJournal) || GetLe32(sb + kJournalDev) != 0) return 0;
    const uint32_t inum = GetLe32(sb + kJournalInum);
    if (inum == 0 || inum > GetLe32(sb + kInodesPerGroup)) return 0;
    // The first group's descriptor follows the superblock's block.
    uint8_t desc[32];
    // With 1 KiB blocks the first data block is 1, so the descriptor is in block 2; with larger
    // blocks it is 0, and the descriptor is in block 1.
    const uint64_t descBlock = uint64_t(GetLe32(sb + kFirstDataBlock)) + 1;
    if (!ReadBytes(disk, ss, first, sectors, descBlock * blockBytes, sizeof desc, desc)) return 0;
    const uint64_t table = GetLe32(desc + 8);
    uint8_t inode[128];
    // I-node numbers start at 1, so journal i-node 8 with 256-byte i-nodes starts 7 * 256 = 1792
    // bytes into the table.
    const uint64_t at = table * blockBytes + uint64_t(inum - 1) * inodeBytes;
    // The first 128 bytes hold the fields used here, whatever the i-node size on disk.
    if (!ReadBytes(disk, ss, first, sectors, at, sizeof inode, inode)) return 0;
    // For a regular file the directory ACL field carries the upper 32 bits of the size.
    const uint64_t size = uint64_t(GetLe32(inode + kISize)) | uint64_t(GetLe32(inode + kIDirAcl))
                                                                  << 32;
    return size / blockBytes;
}

}  // namespace

bool ReadExtShown(Fdisk::SimpleDisk& disk, uint32_t sectorSize, uint64_t firstSector,
                  uint64_t sectors, ExtShown& out) {
    out = ExtShown();
    const uint32_t ss = sectorSize ? sectorSize : 512;
    uint8_t sb[1024];
    if (!ReadBytes(disk, ss, firstSector, sectors, 1024, sizeof sb, sb)) return false;
    if (GetLe16(sb + kMagicAt) != kMagic) return false;
    const uint32_t logBlock = GetLe32(sb + kLogBlockSize);
    // Bounds the shift below: 6 gives 64 KiB blocks, the largest accepted.
    if (logBlock > 6) return false;
    const uint64_t blockBytes = 1024u << logBlock;
    const uint32_t rev = GetLe32(sb + kRevLevel);
    // Revision 0 has a fixed i-node size of 128 and its size field is not consulted.
    const uint64_t inodeBytes = rev == 0 ? 128 : GetLe16(sb + kInodeSize);
    const uint64_t blocks = GetLe32(sb + kBlocksCount), inodes = GetLe32(sb + kInodesCount);
    const uint64_t freeBlocks = GetLe32(sb + kFreeBlocks), freeInodes = GetLe32(sb + kFreeInodes);
    const uint64_t perGroupBlocks = GetLe32(sb + kBlocksPerGroup);
    const uint64_t perGroupInodes = GetLe32(sb + kInodesPerGroup);
    // Values that do not hold together are no file system to show.
    if (inodeBytes < 128 || inodeBytes > blockBytes || (inodeBytes & (inodeBytes - 1)) != 0 ||
        blocks == 0 || freeBlocks > blocks || inodes == 0 || freeInodes > inodes ||
        perGroupBlocks == 0 || perGroupInodes == 0 || blocks * (blockBytes / ss) > sectors)
        return false;
    out.blockBytes = blockBytes;
    out.blocks = blocks;
    out.freeBlocks = freeBlocks;
    out.inodeBytes = inodeBytes;
    out.inodes = inodes;
    out.freeInodes = freeInodes;
    // For example 32768 blocks of 4096 bytes and 8192 i-nodes per group give 16384. The divisor
    // was checked for zero above.
    out.bytesPerInode = perGroupBlocks * blockBytes / perGroupInodes;
    const uint32_t compat = GetLe32(sb + kCompat), incompat = GetLe32(sb + kIncompat),
                   ro = GetLe32(sb + kRoCompat);
    // A feature whose values this reading does not know (64-bit counts
    // among them) would show wrong numbers.
    if ((incompat & ~(kIncompatFileType | kIncompatRecover | kIncompatMetaBg)) != 0) return false;
    namespace P = DaParam;
    // Pairs each feature bit with the layer's option id. Unknown compat and ro-compat bits do not
    // refuse the volume; they are just not listed.
    const std::pair<bool, uint32_t> options[] = {
        {(ro & kRoCompatSparseSuper) != 0, P::kOptExt2SparseSuper},
        {(incompat & kIncompatFileType) != 0, P::kOptExt2Filetype},
        {(ro & kRoCompatLargeFile) != 0, P::kOptExt2LargeFile},
        {(compat & kCompatExtAttr) != 0, P::kOptExt2ExtAttr},
        {(compat & kCompatDirPrealloc) != 0, P::kOptExt2DirPrealloc},
        {(compat & kCompatDirIndex) != 0, P::kOptExt2DirIndex},
        {(incompat & kIncompatMetaBg) != 0, P::kOptExt2MetaBg},
        {(compat & kCompatResizeInode) != 0, P::kOptExt2ResizeInode},
    };
    for (const auto& [set, id] : options)
        if (set) out.options |= P::OptionBit(id);
    std::memcpy(out.uuid, sb + kUuid, sizeof out.uuid);
    out.journalBlocks = JournalBlocks(disk, ss, firstSector, sectors, sb, blockBytes, inodeBytes);
    // Set last, since a refusal for an unknown feature leaves the sizes above already filled in
    // while valid stays false.
    out.valid = true;
    return true;
}

}  // namespace DaProcessor

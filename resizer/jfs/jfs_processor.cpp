/*
 * Reads, checks and plans JFS volumes for resizing. ReadSuperblock sets the geometry that all
 * later reads and block arithmetic depend on, so it has to run before any scan of an existing
 * volume. ScanFileSystem then loads the inode map, walks each allocated inode's trees and claims
 * their blocks in referenced_, the shared bitmap that exposes double use and yields the free
 * count. An unmounted volume's own block map is finally compared with that bitmap. PlanTarget
 * works the other way: it takes geometry and counts from a source, if there is one, and PlanLayout
 * computes where the target's areas go and whether the contents fit.
 */
#include "resizer/jfs/jfs_processor.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "processor/byte_order.h"
#include "resizer/jfs/jfs_format.h"
#include "resizer/processor_factory.h"
#include "resizer/sector_buffer.h"

namespace resizer {

using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;
using Processor::Bytes::GetLe64;

using namespace Jfs;

namespace {

std::unique_ptr<FSProcessor> MakeJFS() {
    return std::make_unique<JFSProcessor>();
}

}  // namespace

// Puts the maker function into the factory table under the JFS type, so a processor can be created
// from the type alone.
void RegisterJFSProcessor() {
    ResizerFactoryTable::Set(kFsJFS, &MakeJFS);
}

JFSProcessor::JFSProcessor() = default;
JFSProcessor::~JFSProcessor() = default;

// Computes the block where the fileset inode area starts from the aggregate size n and block size
// b; the value is derived, not read from the superblock. The space before it grows by one
// 4096-byte page per started 8192 blocks. With n = 1000000 and b = 4096, 1008191 >> 13 is 123
// pages, the >> 23 term is 0, and 0x1B000 adds 27 pages, giving block 150.
uint32_t JFSProcessor::FilesetInodeBlockFor(uint64_t n, uint32_t b) {
    const uint64_t bytes = ((n + 8191) >> 23) * 4096 + ((n + 8191) >> 13) * 4096 + 0x1B000;
    return uint32_t(bytes / b);
}

// Returns the exponent of a power of two and -1 for zero or any other value. v & (v - 1) clears
// the lowest set bit, so something remains only when more than one bit was set.
int32_t JFSProcessor::Log2Exact(uint64_t v) {
    if (v == 0 || (v & (v - 1)) != 0) return -1;
    int32_t l = 0;
    while (v > 1) v >>= 1, ++l;
    return l;
}

// Gives the exponent of the allocation group size: 13 at least, otherwise log2(n) rounded up,
// minus 7. That keeps the number of groups from exceeding 128. For n = 0x100000 it is 20 - 7 = 13;
// one block more rounds up to 21 and gives 14.
uint32_t JFSProcessor::AgExponent(uint64_t n) {
    if (n < 0x100000) return 13;
    uint32_t halvings = 0;
    for (uint64_t v = n; v > 1; v >>= 1) ++halvings;
    return halvings + (Log2Exact(n) < 0 ? 1 : 0) - 7;
}

// Fetches any byte range by reading the whole sectors around it and copying out the wanted part.
// bytes must not be zero, because the last sector is computed from offset + bytes - 1. With
// 4096-byte sectors, 4096 bytes at offset 6144 touch sectors 1 and 2 and are copied from byte 2048
// of the buffer.
void JFSProcessor::ReadBytes(uint64_t offset, uint32_t bytes, uint8_t* buffer) {
    const uint32_t s = sectorSize_;
    const uint64_t first = offset / s, last = (offset + bytes - 1) / s;
    SectorBuffer sectors(size_t(last - first + 1) * s, s);
    ReadSectors(first, last - first + 1, sectors.Data());
    std::memcpy(buffer, sectors.Data() + offset % s, bytes);
}

void JFSProcessor::ReadBlocks(uint64_t block, uint32_t blocks, uint8_t* buffer) {
    // A reference past the aggregate, fsck area and log never reaches the disk.
    const uint64_t limit = uint64_t(blockCount_) + fsckLength_ + logLength_;
    if (block + blocks > limit) Raise(COMMON_HERE, Err::BlockBitmapCorrupted);
    ReadBytes(block * BlockSize(), blocks * BlockSize(), buffer);
}

// Until the signature matches, a failure means "not this file system" and throws
// InvalidFileSystem. After that the volume counts as JFS, and a bad field reports a damaged,
// unsupported or badly sized one instead. Returns the sector count of the volume.
uint64_t JFSProcessor::ReadSuperblock() {
    const uint32_t s = sectorSize_;
    if (s != 512 && s != 1024 && s != 2048 && s != 4096) throw InvalidFileSystem();
    pageSectors_ = kPage / s;
    // The volume has to reach the end of the superblock page before that page can be read.
    if (fsSectors_ < (kSuperblockAt + kPage) / s) throw InvalidFileSystem();
    uint8_t sb[kPage];
    ReadBytes(kSuperblockAt, kPage, sb);
    if (std::memcmp(sb, "JFS1", 4) != 0) throw InvalidFileSystem();
    fsVersion_ = GetLe32(sb + 4);
    fsFlags_ = GetLe32(sb + 36);
    if (fsVersion_ >= 3 || !(fsFlags_ & kInlineLog))
        throw ErrorInSuperblock(COMMON_HERE, Err::UnsupportedFsVersion);
    const uint32_t pbsize = GetLe32(sb + 24);
    // The size field at byte 8 counts units of this physical block size. It must equal the real
    // sector size, or the conversion to blocks below would be wrong.
    if (pbsize != s) Fail(COMMON_HERE, "invalid sector size in JFS superblock");
    const uint32_t bsize = GetLe32(sb + 16);
    if ((bsize != 512 && bsize != 1024 && bsize != 2048 && bsize != 4096) || bsize < s)
        Fail(COMMON_HERE, "invalid block size in JFS superblock");
    // Both sizes are powers of two and bsize is not below the sector size, so this divides exactly
    // and is at least 1, which the divisions by sectorsPerBlock_ rely on.
    sectorsPerBlock_ = bsize / pbsize;
    const uint64_t size = GetLe64(sb + 8);
    // Block numbers are held in 32 bits throughout, so a sector count that needs more bits is
    // refused, as is the all-ones value.
    if ((size >> 32) != 0 || uint32_t(size) == 0xFFFFFFFF)
        throw ErrorInSuperblock(COMMON_HERE, Err::UnsupportedFsVersion);
    // Converts sectors to blocks, dropping an incomplete last block: 2000000 sectors of 512 bytes
    // make 250000 blocks of 4096.
    blockCount_ = size / sectorsPerBlock_;
    if (blockCount_ == 0) Fail(COMMON_HERE, "invalid block size in JFS superblock");
    filesetInodeBlock_ = FilesetInodeBlockFor(blockCount_, bsize);
    // The fixed metadata ends 0x6000 bytes after the fileset inode area starts, which is 6 blocks
    // of 4096 bytes or 48 of 512. Blocks that belong to files and directories are expected from
    // here on.
    metadataEnd_ = filesetInodeBlock_ + 0x6000 / bsize;
    agSize_ = GetLe32(sb + 32);
    // A group must be 8192 blocks times a power of two: 16384 passes, while 24576 gives 3 and is
    // rejected. The first test also stops a zero before it can become the divisor in the last one.
    if (agSize_ < 8192 || agSize_ % 8192 != 0 || Log2Exact(agSize_ / 8192) < 0 ||
        blockCount_ / agSize_ >= 128)
        Fail(COMMON_HERE, "invalid alloc-group size in JFS superblock");
    superTime_ = GetLe32(sb + 88);
    compressFlag_ = GetLe32(sb + 44);
    fsState_ = GetLe32(sb + 40);
    superblockBlock_ = uint32_t(kSuperblockAt / bsize);
    logAddress_ = GetLe32(sb + 76);
    // The low 24 bits hold the length, and the top byte of the same word is the high part of the
    // address, tested separately below as sb[75]. The fsck extent is stored the same way, with
    // sb[83].
    logLength_ = GetLe32(sb + 72) & 0xFFFFFF;
    logSerial_ = GetLe32(sb + 68);
    fsckAddress_ = GetLe32(sb + 84);
    fsckLength_ = GetLe32(sb + 80) & 0xFFFFFF;
    // The high address bytes of both extents are zero on an aggregate of
    // 32-bit size.
    if (sb[75] != 0 || sb[83] != 0) Fail(COMMON_HERE, "invalid journal or fsck position");
    const uint64_t needed = uint64_t(sectorsPerBlock_) * (blockCount_ + logLength_ + fsckLength_);
    if (fsSectors_ < needed) throw ErrorInSuperblock(COMMON_HERE, Err::InvalidPartitionSize);
    // The three areas must follow each other without gaps: aggregate, fsck area, log. ReadBlocks
    // and the bitmap sizes depend on this, because they treat the sum of the three lengths as the
    // end of the volume.
    if (fsckAddress_ != blockCount_ || uint64_t(logAddress_) != blockCount_ + fsckLength_)
        Fail(COMMON_HERE, "invalid journal or fsck position");
    // Inodes take 512 bytes each, so a 4096-byte block holds 8 of them.
    inodesPerBlock_ = sectorsPerBlock_ * s / 512;
    sectorsPerInode_ = uint16_t(512 / s);
    std::memcpy(volumeId_, sb + 136, 16);
    std::memcpy(label_, sb + 152, 16);
    return fsSectors_;
}

// Fills map from the volume's own block allocation map and sets freeBlocks_ from it. The map's
// inode is verified first, then each map page has its bits copied and its free count checked
// against them.
void JFSProcessor::LoadBlockBitmap(Bitmap& map) {
    uint8_t page[kPage];
    ReadBytes(kBlockMapInodeAt, kPage, page);
    if ((GetLe32(page + kDiMode) & 0x18000) != 0x18000 || GetLe32(page + kDiFileset) != 1 ||
        GetLe32(page + kDiNlink) != 1 || GetLe32(page + kDiGen) != 1 ||
        !(page[kDiXtree + kXtFlag] & kBtRoot))
        Fail(COMMON_HERE, "invalid bitmap inode");
    const uint64_t total_bits = uint64_t(fsckLength_) + blockCount_ + logLength_;
    map.Init(total_bits);
    // The inode records its size in blocks; going through sectors turns that into 4096-byte pages
    // for any block size.
    const uint64_t pages = GetLe64(page + kDiNblocks) * sectorsPerBlock_ / pageSectors_;
    // The map file lies before the secondary aggregate inode map.
    const uint64_t limit =
        (uint64_t(filesetInodeBlock_) * BlockSize() - 0x6000 - kBlockMapFileAt) / kPage;
    if (pages > limit + 1) Raise(COMMON_HERE, Err::BlockBitmapCorrupted);
    uint64_t used = 0;
    for (uint64_t i = 2; i + 2 <= pages; ++i) {
        // Skips the pages that hold summaries instead of block bits. Page 2 and page 3 are
        // skipped, pages 4 to 1027 are 1024 bitmap pages, and page 1028 is the next one skipped,
        // since 1028 % 1025 is 3.
        if (i % 1025 == 3 || i % 1049601 == 2) continue;
        ReadBytes(kBlockMapFileAt + i * kPage, kPage, page);
        const uint32_t nblocks = GetLe32(page);
        const uint32_t nfree = GetLe32(page + 4);
        const uint64_t start = GetLe64(page + 8);
        // One page describes at most 8192 blocks, starting at a multiple of 8192. A larger nblocks
        // would make the loop below read bits past the end of the page's map.
        if (start % 8192 != 0 || nblocks > 8192) Raise(COMMON_HERE, Err::BlockBitmapCorrupted);
        if (start >= total_bits) continue;
        // The last page may describe blocks beyond the volume; the cut keeps Assign inside the
        // bitmap.
        const uint64_t end = std::min<uint64_t>(start + nblocks, total_bits);
        for (uint64_t b = start; b < end; ++b)
            if (MapBit(page + 2048, uint32_t(b - start))) map.Assign(b, true);
        const uint64_t set = map.CountSet(start, end);
        // The page stores its own free count, so set bits plus free blocks must give the blocks it
        // describes. This finds a page whose counter and bits have drifted apart.
        if (set + nfree != nblocks) Raise(COMMON_HERE, Err::BlockBitmapCorrupted);
        used += set;
    }
    // Protects the subtraction below from wrapping around.
    if (used > blockCount_) Raise(COMMON_HERE, Err::BlockBitmapCorrupted);
    freeBlocks_ = blockCount_ - used;
    // The log is marked only after the counting, so it does not reduce freeBlocks_.
    map.SetRange(logAddress_, uint64_t(logAddress_) + logLength_, true);
}

// Walks the extent tree of the inode map file and lists the block of each of its pages in file
// order. The first pass claims blocks and fills inodeMapPages_; with compare set it claims nothing
// and only checks that the second copy leads to the same pages. collected runs on through the
// recursion, so it is also the position in the list.
void JFSProcessor::CollectPages(uint8_t* node, bool root, bool compare, size_t& collected,
                                uint32_t depth) {
    if (depth > 4) Raise(COMMON_HERE, Err::InodeCorrupted);
    const uint32_t per_page = kPage / BlockSize();
    const uint32_t count = GetLe16(node + kXtNextIndex);
    if (count > (root ? kRootEntries : kPageEntries)) Raise(COMMON_HERE, Err::InodeCorrupted);
    if (root) std::memset(node, 0, 8);
    const uint8_t flag = node[kXtFlag];
    // The first two entry positions hold the node's header, so the next index starts at 2 and a
    // node with no entries has a count of 2.
    for (uint32_t e = 2; e < count; ++e) {
        const uint8_t* xad = node + e * kXadSize;
        const uint32_t length = PxdLength(xad + 8);
        const uint64_t address = PxdAddress(xad + 8);
        if (flag & kBtLeaf) {
            // Map pages are addressed by their first block, so an extent has to consist of whole
            // pages.
            if (length == 0 || length % per_page != 0) Raise(COMMON_HERE, Err::InodeCorrupted);
            if (address + length > blockCount_) Raise(COMMON_HERE, Err::BlockBitmapCorrupted);
            if (!compare) {
                if (referenced_.CountSet(address, address + length) != 0)
                    Raise(COMMON_HERE, Err::BlockBitmapCorrupted);
                referenced_.SetRange(address, address + length, true);
            }
            // One list entry per page, not per extent. With 1024-byte blocks a page is 4 blocks,
            // so an extent of 8 blocks at 200 yields 200 and 204.
            for (uint32_t p = 0; p < length; p += per_page) {
                const uint32_t page_block = uint32_t(address + p);
                if (compare) {
                    // The size test comes first because a longer second copy would otherwise index
                    // past the end of the list.
                    if (collected >= inodeMapPages_.size() ||
                        inodeMapPages_[collected] != page_block)
                        Fail(COMMON_HERE, "corrupt second copy of inode map");
                } else {
                    inodeMapPages_.push_back(page_block);
                }
                ++collected;
            }
        } else if (flag & kBtInternal) {
            // An index node is exactly one page. The child buffer has that size, so a longer
            // extent would overrun it.
            if (length != per_page) Raise(COMMON_HERE, Err::InodeCorrupted);
            if (address + length > blockCount_) Raise(COMMON_HERE, Err::BlockBitmapCorrupted);
            if (!compare) {
                if (referenced_.CountSet(address, address + length) != 0)
                    Raise(COMMON_HERE, Err::BlockBitmapCorrupted);
                referenced_.SetRange(address, address + length, true);
            }
            std::vector<uint8_t> child(kPage);
            ReadMetaBlocks(address, length, child.data());
            if (!compare) {
                // Counted on the first pass only, because the final sum in ScanFileSystem adds
                // each index page once.
                ++treeIndexPages_;
                inodeMapTreePages_.push_back(uint32_t(address));
            }
            CollectPages(child.data(), false, compare, collected, depth + 1);
        } else {
            Raise(COMMON_HERE, Err::InodeCorrupted);
        }
    }
}

// Reads both copies of the inode map's inode. The primary has to come first, as it builds the list
// that the secondary is then compared with.
void JFSProcessor::LoadInodeMapPages() {
    inodeMapPages_.clear();
    inodeMapTreePages_.clear();
    const uint64_t primary = kInodeMapInodeAt;
    // The second copy lies 0x2000 bytes before the fileset inode area.
    const uint64_t secondary = uint64_t(filesetInodeBlock_) * BlockSize() - 0x4000 + 0x2000;
    uint64_t pages = 0;
    for (const uint64_t at : {primary, secondary}) {
        const bool compare = at == secondary;
        uint8_t inode[kPage];
        ReadMetaBlocks(at / BlockSize(), kPage / BlockSize(), inode);
        if ((GetLe32(inode + kDiMode) & 0x18000) != 0x18000 || GetLe32(inode + kDiFileset) != 1 ||
            GetLe32(inode + kDiNlink) != 1 || GetLe32(inode + kDiGen) != 1 ||
            !(inode[kDiXtree + kXtFlag] & kBtRoot))
            Raise(COMMON_HERE, Err::InodeCorrupted);
        const uint64_t this_pages = GetLe64(inode + kDiSize) / kPage;
        // Two pages is the minimum: the control page and one page of inode groups. The upper
        // bound, the whole aggregate in pages, keeps a damaged size from driving a huge reserve
        // below.
        if (this_pages < 2 || this_pages > (uint64_t(blockCount_) * BlockSize()) / kPage)
            Raise(COMMON_HERE, Err::InodeBitmapCorrupted);
        if (compare && this_pages != pages) Fail(COMMON_HERE, "corrupt second copy of inode map");
        pages = this_pages;
        if (!compare) inodeMapPages_.reserve(size_t(pages));
        size_t collected = 0;
        CollectPages(inode + kDiXtree, true, compare, collected, 0);
        if (collected != pages) Raise(COMMON_HERE, Err::InodeBitmapCorrupted);
    }
}

// Loads the map in a fixed order: page list, StartInodeMap, LoadIag for each group page,
// FinishInodeMap. Page 0 is the control page, so group k is found at list position k + 1.
void JFSProcessor::LoadInodeMap() {
    LoadInodeMapPages();
    const uint32_t per_page = kPage / BlockSize();
    uint8_t control[kPage];
    ReadMetaBlocks(inodeMapPages_[0], per_page, control);
    StartInodeMap(GetLe32(control + 8), GetLe32(control + 12));
    uint8_t page[kPage];
    for (uint64_t k = 0; k + 1 < inodeMapPages_.size(); ++k) {
        ReadMetaBlocks(inodeMapPages_[k + 1], per_page, page);
        LoadIag(k, page);
    }
    FinishInodeMap();
}

// Resets the inode state and sizes its bitmaps. inodeMapPages_ must already be filled, because its
// length sets the number of possible extents: 3 pages mean 2 group pages and 256 extents.
void JFSProcessor::StartInodeMap(uint32_t inodes, uint32_t free_inodes) {
    extentByInode_.clear();
    inodeByExtent_.clear();
    extentRank_.clear();
    strayExtents_ = 0;
    inodeCount_ = inodes;
    freeInodes_ = free_inodes;
    allocatedExtents_.Init((uint64_t(inodeMapPages_.size()) - 1) * 128);
    allocatedInodes_.Init(inodeCount_);
    mapFreeCount_ = 0;
}

// Takes in one group page, which describes 128 possible extents of 32 inodes. Each extent present
// is claimed in referenced_, its free inodes are counted, and it is entered in the lookup tables.
// k must match the number stored in the page.
void JFSProcessor::LoadIag(uint64_t k, const uint8_t* page) {
    const uint32_t extent_blocks = kInodeExtentBytes / BlockSize();
    if (GetLe32(page + kIagNumber) != k) Raise(COMMON_HERE, Err::InodeBitmapCorrupted);
    const uint64_t ag_start = GetLe64(page + kIagAgStart);
    for (uint32_t j = 0; j < 128; ++j) {
        if (!MapBit(page + kIagExtSmap, j)) continue;
        const uint8_t* pxd = page + kIagInoExt + 8 * j;
        const uint64_t address = PxdAddress(pxd);
        if (PxdLength(pxd) != extent_blocks || address < filesetInodeBlock_ ||
            address + extent_blocks > blockCount_)
            Raise(COMMON_HERE, Err::InodeBitmapCorrupted);
        // An extent outside the allocation group that the page names is only counted, not refused.
        if (address < ag_start || address + extent_blocks > ag_start + agSize_) ++strayExtents_;
        if (referenced_.CountSet(address, address + extent_blocks) != 0)
            Raise(COMMON_HERE, Err::BlockBitmapCorrupted);
        referenced_.SetRange(address, address + extent_blocks, true);
        const uint32_t word = GetLe32(page + kIagPmap + 4 * j);
        // A set bit means an allocated inode, so the clear bits are the free ones. The sum is held
        // against the control page's count in FinishInodeMap.
        mapFreeCount_ += 32 - uint32_t(__builtin_popcount(word));
        // The rank is the number of extents accepted so far. It numbers inodes without gaps, so
        // allocatedInodes_ needs bits only for extents that exist, not for the holes between them.
        const uint32_t accepted = uint32_t(extentRank_.size());
        // More extents than the control page counts inodes for is a
        // damaged map, caught below; never index past the vector.
        if (uint64_t(accepted) * 32 + 32 <= inodeCount_) {
            // The highest bit stands for the first inode: a word of 0x80000001 marks the first and
            // the last of the 32.
            for (uint32_t b = 0; b < 32; ++b)
                if ((word >> (31 - b)) & 1) allocatedInodes_.Assign(accepted * 32 + b, true);
        }
        extentRank_[uint32_t(k * 128 + j)] = accepted;
        allocatedExtents_.Assign(k * 128 + j, true);
        // Each group page covers 4096 inode numbers, 128 extents of 32. For k = 1 and j = 3 the
        // first inode is 32 * 131 = 4192.
        const uint32_t first_inode = uint32_t(32 * (128 * k + j));
        extentByInode_[first_inode] = uint32_t(address);
        inodeByExtent_[uint32_t(address)] = first_inode;
    }
}

// Makes the checks that need the complete map: the extents must hold exactly the inodes the
// control page counts, and the free inodes must agree. LoadIag tolerates surplus extents because
// this test rejects them.
void JFSProcessor::FinishInodeMap() {
    if (uint64_t(extentByInode_.size()) * 32 != inodeCount_ || mapFreeCount_ != freeInodes_ ||
        allocatedExtents_.CountSet(0) != extentByInode_.size())
        Raise(COMMON_HERE, Err::InodeBitmapCorrupted);
}

// Converts an inode number into its position in allocatedInodes_, or -1 when its extent does not
// exist. A number beyond the map is an error, not -1. Inode 4197 lies in extent 131 at offset 5;
// if that extent has rank 2, the result is 2 * 32 + 5 = 69.
int64_t JFSProcessor::InoSrc2Used(uint32_t inode) const {
    if (inodeMapPages_.empty() || uint64_t(inode) >= (uint64_t(inodeMapPages_.size()) - 1) * 4096)
        Fail(COMMON_HERE, "invalid inode in InoSrc2Used");
    const auto rank = extentRank_.find(inode / 32);
    if (rank == extentRank_.end()) return -1;
    const uint64_t used = uint64_t(rank->second) * 32 + inode % 32;
    if (used >= inodeCount_) Fail(COMMON_HERE, "invalid inode in InoSrc2Used");
    return int64_t(used);
}

// Records an extent as owned, which may happen once per block. An empty extent, one past the
// aggregate or one that touches a block already owned is treated as damage. The tree walks also
// need this to end: a node that points back to a claimed page stops here.
void JFSProcessor::Claim(uint64_t address, uint64_t length) {
    if (length == 0 || address + length > blockCount_ ||
        referenced_.CountSet(address, address + length) != 0)
        Raise(COMMON_HERE, Err::BlockBitmapCorrupted);
    referenced_.SetRange(address, address + length, true);
}

// Walks an extent tree, claims its blocks and adds them to count. index_next is 0 for file and
// symlink data; otherwise the tree holds a directory's index table, and its leaf pages are read
// and checked too. count.blocks includes the index nodes, while count.leafBlocks covers only what
// the leaves point to.
void JFSProcessor::WalkXtree(uint8_t* node, uint32_t entries_max, uint32_t depth,
                             uint32_t index_next, XtreeCount& count) {
    if (depth > 4) Raise(COMMON_HERE, Err::InodeCorrupted);
    const uint32_t per_page = kPage / BlockSize();
    const uint32_t entries = GetLe16(node + kXtNextIndex);
    if (entries > entries_max) Raise(COMMON_HERE, Err::InodeCorrupted);
    const uint8_t flag = node[kXtFlag];
    for (uint32_t e = 2; e < entries; ++e) {
        const uint8_t* xad = node + e * kXadSize;
        const uint32_t length = PxdLength(xad + 8);
        const uint64_t address = PxdAddress(xad + 8);
        if (flag & kBtLeaf) {
            if (index_next == 0) {
                Claim(address, length);
                count.blocks += length;
                count.leafBlocks += length;
                continue;
            }
            // A directory index page: at most one page of 512 slots.
            if (length == 0 || length > per_page) Raise(COMMON_HERE, Err::DirectoryCorrupted);
            Claim(address, length);
            std::vector<uint8_t> page(kPage);
            ReadMetaBlocks(address, length, page.data());
            ++directoryPages_;
            directoryBlocks_ += length;
            // The logical offset has 40 bits, in blocks: the high byte is at xad[3], the low 32
            // bits follow.
            const uint64_t offset = (uint64_t(xad[3]) << 32) | GetLe32(xad + 4);
            // Slots take 8 bytes, so a 4096-byte block holds 512 of them and the block at offset 1
            // begins 512 slots after the first.
            CheckDirIndexTable(page.data(), kFirstTableIndex + offset * BlockSize() / 8,
                               length * BlockSize() / 8, index_next);
            count.blocks += length;
            count.leafBlocks += length;
        } else if (flag & kBtInternal) {
            if (length != per_page) Raise(COMMON_HERE, Err::InodeCorrupted);
            Claim(address, length);
            std::vector<uint8_t> child(kPage);
            ReadMetaBlocks(address, length, child.data());
            // Index nodes of a directory table go to the directory totals, those of file data to
            // treeIndexPages_. ScanFileSystem adds the two groups separately, so a node must land
            // in exactly one.
            if (index_next != 0) {
                ++directoryPages_;
                directoryBlocks_ += length;
            } else {
                ++treeIndexPages_;
            }
            count.blocks += length;
            WalkXtree(child.data(), kPageEntries, depth + 1, index_next, count);
        } else {
            Raise(COMMON_HERE, Err::InodeCorrupted);
        }
    }
}

// Checks the directory pages named by the index slots. They must lie in the data area and must not
// be claimed yet, because WalkDtree claims this directory's pages afterwards; calling the two in
// the other order would report valid directories as damaged.
void JFSProcessor::CheckDirIndexTable(const uint8_t* slots, uint64_t first_index, uint32_t count,
                                      uint32_t next_index) {
    uint64_t previous = 0;
    for (uint32_t s = 0; s < count; ++s) {
        const uint64_t index = first_index + s;
        // Indexes 0 and 1 are not used. The test comes before the slot is read, which matters for
        // the inline table, where those two positions lie in front of the table itself.
        if (index < 2) continue;
        if (index >= next_index) break;
        const uint8_t* slot = slots + 8 * s;
        if (slot[1] != 1) continue;
        const uint64_t address = (uint64_t(slot[3]) << 32) | GetLe32(slot + 4);
        // Neighbouring slots often name the same page, so a repeated address is not tested again.
        // An address of zero names no separate page and is passed over.
        if (address == 0 || address == previous) {
            previous = address;
            continue;
        }
        if (address < metadataEnd_ || address >= blockCount_)
            Raise(COMMON_HERE, Err::DirectoryCorrupted);
        const uint64_t end = std::min<uint64_t>(address + kPage / BlockSize(), blockCount_);
        if (referenced_.CountSet(address, end) != 0) Raise(COMMON_HERE, Err::BlockBitmapCorrupted);
        previous = address;
    }
}

// Walks a directory tree, claims its pages and checks that each name refers to an allocated inode.
// level is the distance to the leaves, as found by GetDtreeLevel, and drops by one per step, so a
// branch of a different depth is noticed.
void JFSProcessor::WalkDtree(const uint8_t* node, bool root, uint32_t size, uint32_t level) {
    if (level > 4) Raise(COMMON_HERE, Err::DirectoryCorrupted);
    // Nodes are divided into 32-byte slots: 9 in the 288-byte root kept in the inode, 128 in a
    // full page.
    const uint32_t slots = size / 32;
    const uint8_t flag = node[16];
    const uint32_t entries = node[17];
    const uint8_t* table;
    if (root) {
        if (entries > 8) Raise(COMMON_HERE, Err::DirectoryCorrupted);
        table = node + 24;
    } else {
        // In a page, byte 21 gives the slot where the table of entry positions starts, one byte
        // per entry. Slot 0 is the header, so it cannot be the table.
        const uint32_t at = uint32_t(node[21]) * 32;
        if (node[21] == 0 || at + entries > size) Raise(COMMON_HERE, Err::DirectoryCorrupted);
        table = node + at;
    }
    // Every leaf lies at level 0, as GetDtreeLevel measured the tree.
    if ((flag & kBtLeaf) ? level != 0 : (!(flag & kBtInternal) || level == 0))
        Raise(COMMON_HERE, Err::DirectoryCorrupted);
    const uint32_t per_page = kPage / BlockSize();
    for (uint32_t i = 0; i < entries; ++i) {
        const uint32_t slot = table[i];
        if (slot == 0 || slot >= slots) Raise(COMMON_HERE, Err::DirectoryCorrupted);
        const uint8_t* entry = node + slot * 32;
        uint8_t next;
        if (flag & kBtLeaf) {
            const uint32_t m = GetLe32(entry);
            const int64_t u = InoSrc2Used(m);
            if (u < 0) Raise(COMMON_HERE, Err::InodeBitmapCorrupted);
            if (!allocatedInodes_.Test(uint64_t(u))) {
                // Counted free because it looked empty, yet named here.
                if (!freedInodes_.Test(uint64_t(u))) Raise(COMMON_HERE, Err::InodeBitmapCorrupted);
                // Reverses the three changes ScanFileSystem made when it took the inode for empty.
                // Allocated plus free inodes then still add up to inodeCount_ in the check after
                // the scan.
                allocatedInodes_.Assign(uint64_t(u), true);
                freedInodes_.Assign(uint64_t(u), false);
                --freeInodes_;
            }
            next = entry[4];
        } else {
            const uint32_t length = PxdLength(entry);
            const uint64_t address = PxdAddress(entry);
            if (length == 0 || length > per_page || uint64_t(length) * BlockSize() < 512)
                Raise(COMMON_HERE, Err::DirectoryCorrupted);
            // Claiming before reading also ends loops, since a page reached a second time is
            // already owned.
            Claim(address, length);
            std::vector<uint8_t> child(kPage);
            ReadMetaBlocks(address, length, child.data());
            ++directoryPages_;
            directoryBlocks_ += length;
            // The page's own extent gives its size.
            const uint64_t child_size = uint64_t(PxdLength(child.data() + 24)) * BlockSize();
            if (child_size != uint64_t(length) * BlockSize())
                Raise(COMMON_HERE, Err::DirectoryCorrupted);
            // level cannot wrap below zero here: an internal node at level 0 was refused above.
            WalkDtree(child.data(), false, uint32_t(child_size), level - 1);
            // The link to the next slot follows the entry's fixed part: after the 4-byte inode
            // number in a leaf, after the 8-byte extent in an index node.
            next = entry[8];
        }
        // The name's continuation slots. A slot met twice is a loop that
        // would never reach the end mark.
        uint8_t seen[128 / 8] = {};
        // One bit per slot, with room for the 128 slots of a full page. Slot 13 is bit 5 of byte
        // 1.
        seen[slot / 8] |= uint8_t(1u << (slot % 8));
        while (next != 0xFF) {
            if (next == 0 || next >= slots || (seen[next / 8] >> (next % 8)) & 1)
                Raise(COMMON_HERE, Err::DirectoryCorrupted);
            seen[next / 8] |= uint8_t(1u << (next % 8));
            next = node[next * 32];
        }
    }
}

// Measures the depth of a directory tree by following the first entry of each node down to a leaf;
// a root that is itself a leaf gives 0. Nothing is claimed here, because WalkDtree visits the same
// pages later and would then find them taken.
uint32_t JFSProcessor::GetDtreeLevel(const uint8_t* root) {
    if (!(root[16] & kBtRoot)) Fail(COMMON_HERE, "corrupt dtree root in GetDtreeLevel");
    if (root[16] & kBtLeaf) return 0;
    const uint32_t per_page = kPage / BlockSize();
    std::vector<uint8_t> page(kPage);
    const uint8_t* node = root;
    uint32_t slots = 9;
    const uint8_t* table = root + 24;
    uint64_t previous = ~uint64_t(0);
    uint32_t level = 0;
    while (true) {
        if (!(node[16] & kBtInternal) || node[17] == 0) Raise(COMMON_HERE, Err::DirectoryCorrupted);
        const uint32_t slot = table[0];
        if (slot == 0 || slot >= slots) Raise(COMMON_HERE, Err::DirectoryCorrupted);
        const uint8_t* entry = node + slot * 32;
        const uint32_t length = PxdLength(entry);
        const uint64_t address = PxdAddress(entry);
        if (length == 0 || length > per_page || address == previous ||
            address + length > blockCount_)
            Raise(COMMON_HERE, Err::DirectoryCorrupted);
        // Remembering the last address catches a page that names itself as its child. Longer loops
        // end at the level limit below.
        previous = address;
        // This overwrites the page that entry points into from the second round on, so address and
        // length had to be copied out first.
        ReadMetaBlocks(address, length, page.data());
        node = page.data();
        const uint64_t size = uint64_t(PxdLength(node + 24)) * BlockSize();
        if ((size != 512 && size != 1024 && size != 2048 && size != 4096) ||
            size != uint64_t(length) * BlockSize())
            Raise(COMMON_HERE, Err::DirectoryCorrupted);
        slots = uint32_t(size / 32);
        // Allows at most 4 levels below the root, the same limit WalkDtree applies.
        if (++level >= 5) Raise(COMMON_HERE, Err::DirectoryCorrupted);
        if (node[16] & kBtLeaf) return level;
        const uint32_t at = uint32_t(node[21]) * 32;
        if (node[21] == 0 || at + slots > size) Raise(COMMON_HERE, Err::DirectoryCorrupted);
        table = node + at;
    }
}

// Checks one allocated inode, claims the blocks it owns and adds it to the counters. Returns false
// when the inode is marked allocated but holds nothing, so that the caller can count it as free;
// damage raises an error.
bool JFSProcessor::CheckInode(const uint8_t* in, uint32_t n) {
    if (GetLe32(in + kDiFileset) != 16) Raise(COMMON_HERE, Err::InodeCorrupted);
    const uint32_t mode = GetLe32(in + kDiMode);
    const uint32_t nlink = GetLe32(in + kDiNlink);
    const uint64_t size = GetLe64(in + kDiSize);
    const uint8_t* ixpxd = in + 16;
    // Number, stamp and extent are filled in, but mode, link count and size are all zero: the
    // inode was set up and is not in use.
    if (GetLe32(in + 8) != 0 && GetLe32(in) != 0 && PxdAddress(ixpxd) != 0 &&
        PxdLength(ixpxd) != 0 && mode == 0 && nlink == 0 && size == 0)
        return false;
    if (uint64_t(GetLe32(in + 8)) >= (uint64_t(inodeMapPages_.size()) - 1) * 4096 ||
        GetLe32(in + 8) != n)
        Raise(COMMON_HERE, Err::InodeCorrupted);
    // These inodes stay allocated but are not walked or counted. Inode 2, the root directory, goes
    // on and must be a directory with at least one link.
    if (n == 0 || n == 1 || n == 3) return true;
    const auto extent = extentByInode_.find(n / 32 * 32);
    // The inode repeats the address of the extent it lies in, which has to agree with the inode
    // map.
    if (nlink >= 0x10000 || (n == 2 && (((mode >> 12) & 0xF) != 0x4 || nlink == 0)) ||
        extent == extentByInode_.end() || extent->second != PxdAddress(ixpxd))
        Raise(COMMON_HERE, Err::InodeCorrupted);
    // The EA extent first: the inode's block count includes it.
    uint64_t ea_blocks = 0;
    if (HasEaExtent(in)) {
        const uint32_t length = PxdLength(in + 112);
        const uint64_t address = PxdAddress(in + 112);
        if (length != 1 || address < metadataEnd_ || address + length > blockCount_)
            Raise(COMMON_HERE, Err::AttributeListCorrupted);
        Claim(address, length);
        ++dataBlocks_;
        ea_blocks = 1;
    }
    const uint64_t nblocks = GetLe64(in + kDiNblocks);
    // A copy, because WalkXtree takes a writable node while the inode is const.
    std::vector<uint8_t> root(in + kDiXtree, in + kDiXtree + kRootEntries * kXadSize);
    switch ((mode >> 12) & 0xF) {
        case 0x8: {
            ++fileCount_;
            regularLinks_ += nlink;
            if (!(root[kXtFlag] & kBtRoot)) Raise(COMMON_HERE, Err::InodeCorrupted);
            XtreeCount count;
            WalkXtree(root.data(), kRootEntries, 0, 0, count);
            dataBlocks_ += uint32_t(count.leafBlocks);
            // The recorded block count is accepted with or without the attribute block, so both
            // sums are compared.
            if (nblocks != count.blocks && nblocks != count.blocks + ea_blocks)
                Raise(COMMON_HERE, Err::InodeCorrupted);
            dataBytes_ += size;
            break;
        }
        case 0x4: {
            const uint32_t next_index = GetLe32(in + 120);
            if (size == 0 || next_index < 2) Raise(COMMON_HERE, Err::DirectoryCorrupted);
            ++directoryCount_;
            // The inode has room for 12 table slots, bytes 128 to 223, for indexes 2 to 13. Once
            // next_index reaches 15 those no longer suffice, and the same bytes hold the root of
            // an extent tree instead.
            if (next_index >= 15) {
                std::vector<uint8_t> index(in + 128, in + 224);
                if (!(index[kXtFlag] & kBtRoot)) Raise(COMMON_HERE, Err::DirectoryCorrupted);
                XtreeCount count;
                WalkXtree(index.data(), 6, 0, next_index, count);
                if (size != count.leafBlocks * BlockSize())
                    Raise(COMMON_HERE, Err::DirectoryCorrupted);
            } else if (next_index >= 3) {
                // An inline table's size is 8 bytes per index handed out, counted from 2:
                // next_index 14 gives 96 bytes.
                if (size != uint64_t(next_index - 2) * 8)
                    Raise(COMMON_HERE, Err::DirectoryCorrupted);
                // Starting 16 bytes early lets the slot number equal the index. Slots 0 and 1 fall
                // before the table and are skipped by the callee.
                CheckDirIndexTable(in + 128 - 16, 0, 14, next_index);
            } else if (size != 1 && size != 256) {
                Raise(COMMON_HERE, Err::DirectoryCorrupted);
            }
            // The tree walk must come after the table check, which expects this directory's pages
            // to be still unclaimed.
            const uint32_t levels = GetDtreeLevel(in + kDiXtree);
            WalkDtree(in + kDiXtree, true, 288, levels);
            break;
        }
        case 0xA: {
            ++symlinks_;
            XtreeCount count;
            // A shorter target is stored in the inode itself, so there is no tree to walk and
            // count stays at zero.
            if (size >= kFastSymlinkLimit) {
                if (!(root[kXtFlag] & kBtRoot)) Raise(COMMON_HERE, Err::InodeCorrupted);
                WalkXtree(root.data(), kRootEntries, 0, 0, count);
                dataBlocks_ += uint32_t(count.leafBlocks);
            }
            if (nblocks != count.blocks && nblocks != count.blocks + ea_blocks)
                Fail(COMMON_HERE, "corrupt symlink found");
            break;
        }
        case 0x6:
            ++blockDevices_;
            break;
        case 0x2:
            ++charDevices_;
            break;
        case 0xC:
            ++sockets_;
            break;
        case 0x1:
            ++fifos_;
            break;
        default:
            Raise(COMMON_HERE, Err::InodeCorrupted);
    }
    return true;
}

// Rebuilds all counts and the set of used blocks from the metadata. The inode map comes first,
// because the walk needs to know which inodes exist and where. Then each allocated inode is
// checked, and at the end the totals are tested against each other.
void JFSProcessor::ScanFileSystem() {
    dataBlocks_ = directoryPages_ = fileCount_ = directoryCount_ = 0;
    regularLinks_ = symlinks_ = charDevices_ = blockDevices_ = fifos_ = sockets_ = 0;
    treeIndexPages_ = 0;
    directoryBlocks_ = 0;
    dataBytes_ = 0;
    // Set back to true only at the very end, so after an error GetBitmap scans again and does not
    // use a half-filled bitmap.
    scanDone_ = false;
    referenced_.Init(uint64_t(blockCount_) + fsckLength_ + logLength_);
    // Everything before the fileset inode area is taken as owned from the start. Inode extents
    // claim their own blocks when the map is loaded.
    referenced_.SetRange(0, filesetInodeBlock_, true);
    inodeMapPages_.clear();
    inodeMapTreePages_.clear();
    replayInfo_.clear();
    // A volume left mounted is replayed in memory first: the replay builds
    // the inode state from the journalled inode map, and every later read
    // of metadata sees the journalled bytes.
    const bool replayed = (fsState_ & kStateMounted) && ReplayLog(true);
    if (!replayed) LoadInodeMap();
    const uint64_t allocated = allocatedInodes_.CountSet(0);
    if (allocated > inodeCount_) Raise(COMMON_HERE, Err::InodeBitmapCorrupted);
    freeInodes_ = uint32_t(inodeCount_ - allocated);
    freedInodes_.Init(inodeCount_);
    const uint32_t extent_blocks = kInodeExtentBytes / BlockSize();
    std::vector<uint8_t> extent(kInodeExtentBytes);
    for (const auto& [first, address] : extentByInode_) {
        ReadMetaBlocks(address, extent_blocks, extent.data());
        for (uint32_t i = 0; i < 32; ++i) {
            const int64_t u = InoSrc2Used(first + i);
            if (u < 0 || !allocatedInodes_.Test(uint64_t(u))) continue;
            if (!CheckInode(extent.data() + 512 * i, first + i)) {
                // Moves an empty inode from allocated to free and remembers it in freedInodes_, so
                // that WalkDtree can take it back if a directory names it.
                ++freeInodes_;
                allocatedInodes_.Assign(uint64_t(u), false);
                freedInodes_.Assign(uint64_t(u), true);
            }
        }
    }
    freedInodes_.Release();
    if (allocatedInodes_.CountSet(0) + freeInodes_ != inodeCount_)
        Raise(COMMON_HERE, Err::InodeBitmapCorrupted);
    const uint64_t used = referenced_.CountSet(0, blockCount_);
    freeBlocks_ = blockCount_ - used;
    // Every block owned is accounted for by exactly one kind of owner.
    const uint32_t per_page = kPage / BlockSize();
    // Adds up free blocks, data, fixed metadata, directory blocks, map and index pages, and inode
    // extents. A difference from the aggregate size means that some claimed block was not counted
    // under any kind, or was counted twice.
    const uint64_t accounted = uint64_t(freeBlocks_) + dataBlocks_ + filesetInodeBlock_ +
                               directoryBlocks_ +
                               (uint64_t(treeIndexPages_) + inodeMapPages_.size()) * per_page +
                               uint64_t(inodeByExtent_.size()) * extent_blocks;
    if (accounted != blockCount_) Raise(COMMON_HERE, Err::BlockBitmapCorrupted);
    // A volume left mounted keeps maps that may lag behind its metadata.
    if (!(fsState_ & kStateMounted)) {
        Bitmap map;
        // This call also replaces freeBlocks_ with the count taken from the volume's map.
        LoadBlockBitmap(map);
        CompareWithMap(map);
    }
    scanDone_ = true;
}

// Compares the two bitmaps over the aggregate only, one run of used blocks at a time. If both
// start a run at 0 and end it at 150, the next round searches from 150. The results are capped at
// n, so that two searches finding nothing more compare as equal.
void JFSProcessor::CompareWithMap(const Bitmap& map) const {
    // Run by run: the first block where the walk and the map disagree.
    uint64_t p = 0;
    const uint64_t n = blockCount_;
    while (p < n) {
        const uint64_t a = std::min<uint64_t>(referenced_.FindSet(p, 0, n), n);
        const uint64_t b = std::min<uint64_t>(map.FindSet(p, 0, n), n);
        if (a != b) Fail(COMMON_HERE, "BlockBitmap formed by check differs from original");
        if (a >= n) break;
        const uint64_t ca = std::min<uint64_t>(referenced_.FindClear(a, 0, n), n);
        const uint64_t cb = std::min<uint64_t>(map.FindClear(a, 0, n), n);
        if (ca != cb) Fail(COMMON_HERE, "BlockBitmap formed by check differs from original");
        p = ca;
    }
}

// Picks the cheapest source for the counts. Bit 0 of mode reads only the stored maps, a matching
// record supplies saved values, and otherwise the volume is scanned. The first two leave scanDone_
// as it is, so GetBitmap still scans when it needs to.
void JFSProcessor::ReadControlStructures(uint32_t mode, const VolumeInfo* recorded) {
    if (mode & 1) {
        Bitmap map;
        LoadBlockBitmap(map);
        uint8_t page[kPage];
        ReadBytes(kAggregateInodeMapAt, kPage, page);
        inodeCount_ = GetLe32(page + 8);
        freeInodes_ = GetLe32(page + 12);
        return;
    }
    if (recorded && recorded->type == kFsJFS) {
        freeBlocks_ = recorded->freeBlocks;
        SetVolumeInfo(*recorded);
        return;
    }
    ScanFileSystem();
}

void JFSProcessor::GetBitmap(Bitmap& used) {
    if (!scanDone_) ScanFileSystem();
    Bitmap out;
    // Works on a copy, because the log must not be marked in referenced_, which stays the pure
    // result of the walk.
    out.CopyFrom(referenced_);
    out.SetRange(logAddress_, uint64_t(logAddress_) + logLength_, true);
    used = std::move(out);
}

// Writes the label into both superblocks by reading each page, changing the label fields and
// writing it back. Cancelling is disabled first, since a stop between the two writes would leave
// the copies with different labels.
void JFSProcessor::SetLabel(const FormatParameters& p) {
    if (!p.labelGiven) return;
    DisableCancel();
    std::memcpy(label_, p.label, 16);
    const uint32_t s = sectorSize_;
    for (const uint64_t at : {kSuperblockAt, kSecondSuperblockAt}) {
        SectorBuffer page(kPage, s);
        ReadSectors(at / s, pageSectors_, page.Data());
        if (std::memcmp(page.Data(), "JFS1", 4) != 0) Raise(COMMON_HERE, Err::LabelNotSet);
        // The superblock has two label fields, 11 bytes at 101 and 16 bytes at 152. ReadSuperblock
        // uses only the longer one, but both are kept in step.
        std::memcpy(page.Data() + 101, label_, 11);
        std::memcpy(page.Data() + 152, label_, 16);
        WriteSectors(at / s, pageSectors_, page.Data());
    }
}

// Prepares this object as the target of a format, or of a resize or copy when a source is given.
// It settles the block size, takes over the source's counts, aligns the start if both share disk
// space, and leaves the area sizes to PlanLayout.
void JFSProcessor::PlanTarget(const FormatParameters& parameters, FSProcessor* source) {
    const uint32_t s = sectorSize_;
    if (s != 512 && s != 1024 && s != 2048 && s != 4096) Raise(COMMON_HERE, Err::FormatImpossible);
    pageSectors_ = kPage / s;
    JFSProcessor* from = nullptr;
    if (source) {
        if (source->GetType() != kFsJFS) Raise(COMMON_HERE, Err::ResizeImpossible);
        from = static_cast<JFSProcessor*>(source);
    }
    // The smallest volume accepted is 0x1000000 bytes, or 32768 sectors of 512.
    if (fsSectors_ < 0x1000000 / s) Raise(COMMON_HERE, Err::ResizeImpossible);
    bool overlap = false;
    if (from) {
        // forcedBlockSize is in sectors per block. A source's block size cannot be changed, so a
        // different value is refused.
        if (parameters.forcedBlockSize != 0 && parameters.forcedBlockSize != from->sectorsPerBlock_)
            Raise(COMMON_HERE, Err::ResizeImpossible);
        sectorsPerBlock_ = from->sectorsPerBlock_;
        // The counts below come from a scan; a source without a disk is used with the counts it
        // already has.
        if (!from->scanDone_ && from->Disk()) from->ScanFileSystem();
        dataBlocks_ = from->dataBlocks_;
        dataBytes_ = from->dataBytes_;
        directoryPages_ = from->directoryPages_;
        inodeCount_ = from->inodeCount_;
        freeInodes_ = from->freeInodes_;
        fileCount_ = from->fileCount_;
        directoryCount_ = from->directoryCount_;
        regularLinks_ = from->regularLinks_;
        symlinks_ = from->symlinks_;
        blockDevices_ = from->blockDevices_;
        charDevices_ = from->charDevices_;
        sockets_ = from->sockets_;
        fifos_ = from->fifos_;
        std::memcpy(label_, from->label_, 16);
        if (!parameters.keepVolumeId) std::memcpy(volumeId_, from->volumeId_, 16);
        overlap = disk_ && disk_ == from->Disk() &&
                  firstSector_ < from->firstSector_ + from->fsSectors_ &&
                  from->firstSector_ < firstSector_ + fsSectors_;
        if (overlap) {
            const uint32_t spb = sectorsPerBlock_;
            // Both volumes must have their block boundaries on the same sectors, so the start
            // moves forward to match. With 8 sectors per block, a source at 2048 and a target at
            // 2053, the shift is 0 - 5 + 8 = 3 and the target starts at 2056.
            int64_t shift = int64_t(from->firstSector_ % spb) - int64_t(firstSector_ % spb);
            if (shift < 0) shift += spb;
            if (shift != 0) {
                if (parameters.noShift) Raise(COMMON_HERE, Err::ResizeImpossible);
                if (uint64_t(shift) >= fsSectors_) Raise(COMMON_HERE, Err::ResizeImpossible);
                firstSector_ += uint64_t(shift);
                partitionSectors_ -= uint64_t(shift);
                fsSectors_ -= uint64_t(shift);
            }
        }
    } else {
        sectorsPerBlock_ = parameters.forcedBlockSize ? parameters.forcedBlockSize : pageSectors_;
    }
    if (parameters.labelGiven) std::memcpy(label_, parameters.label, 16);
    const uint64_t b = uint64_t(sectorsPerBlock_) * s;
    if (b != 512 && b != 1024 && b != 2048 && b != 4096) Raise(COMMON_HERE, Err::FormatImpossible);
    superblockBlock_ = uint32_t(kSuperblockAt / b);
    PlanLayout(fsSectors_ / sectorsPerBlock_, from, overlap);
    if (!parameters.minimal) return;
    const uint64_t floor = 0x1000000 / b;
    // Shrinks the volume to what is in use and plans again. A smaller volume may need a smaller
    // log, fsck area and block map, which leaves new free blocks, so this repeats until none are
    // left or the minimum size is reached.
    while (fsSectors_ != 0x1000000 / s && freeBlocks_ != 0) {
        const uint64_t used = uint64_t(fsckLength_) + logLength_ + blockCount_ - freeBlocks_;
        PlanLayout(std::max(used, floor), from, overlap);
    }
}

// Splits total blocks into aggregate, fsck area and log, in that order on disk, then subtracts the
// source's needs from the free blocks. Raises an error when they do not fit. PlanTarget may call
// it repeatedly, so the derived fields are computed afresh each time.
void JFSProcessor::PlanLayout(uint64_t total, const JFSProcessor* from, bool overlap) {
    const uint32_t spb = sectorsPerBlock_;
    const uint64_t b = uint64_t(spb) * sectorSize_;
    fsSectors_ = total * spb;
    if (fsSectors_ > partitionSectors_)
        Fail(COMMON_HERE, "JFS parameters are incorrectly calculated");
    // The log: T / 256 rounded up to whole MiB, at most 32 MiB, below a
    // tenth of the volume.
    const uint64_t m = 0x100000 / b;
    // For 262144 blocks of 4096 bytes, m is 256 and total >> 8 is 1024, already a whole number of
    // MiB, so the log takes 1024 blocks.
    const uint64_t log = std::min(((total >> 8) + m - 1) / m * m, 32 * m);
    if (log >= total / 10) Raise(COMMON_HERE, Err::FormatImpossible);
    const uint64_t x = total - log;
    // One page per 32768 blocks, one bit for each, plus 51 fixed pages. For x = 261120 the size is
    // first rounded up to 262144, which gives 8 + 51 = 59 pages.
    const uint64_t fsck_pages = ((x + 8191) / 8192 * 8192 + 32767) / 32768 + 51;
    const uint64_t fsck = fsck_pages * pageSectors_ / spb;
    if (fsck >= x) Raise(COMMON_HERE, Err::FormatImpossible);
    const uint64_t n = x - fsck;
    // Block numbers of the aggregate keep the formats' 32 bits.
    if (n > 0xFFFFFFFFull / spb) Raise(COMMON_HERE, Err::FormatImpossible);
    logLength_ = uint32_t(log);
    logAddress_ = uint32_t(x);
    fsckLength_ = uint32_t(fsck);
    blockCount_ = n;
    fsckAddress_ = uint32_t(n);
    filesetInodeBlock_ = FilesetInodeBlockFor(n, uint32_t(b));
    metadataEnd_ = filesetInodeBlock_ + uint32_t(0x6000 / b);
    if (metadataEnd_ >= n) Raise(COMMON_HERE, Err::FormatImpossible);
    freeBlocks_ = n - metadataEnd_;
    agSize_ = 1u << AgExponent(n);
    inodesPerBlock_ = uint32_t(b / 512);
    // Without a source the volume starts empty, so only the fixed metadata is in use.
    if (!from) return;
    const uint64_t per_page = pageSectors_ / spb;
    const uint64_t used_inodes = uint64_t(inodeCount_) - freeInodes_;
    // Used inodes are packed without gaps into extents of 32, and 128 extents share one map page.
    const uint64_t extents = (used_inodes + 31) / 32, iags = (extents + 127) / 128;
    const uint64_t inode_pages = iags + 4 * extents;
    // An extent fills 4 pages. The first map page and the first extent, 5 pages together, are
    // taken as part of the fixed metadata. 1000 inodes need 32 extents and 1 map page, 129 pages,
    // of which 124 must come from free blocks.
    const uint64_t inode_blocks = inode_pages >= 5 ? (inode_pages - 5) * per_page : 0;
    if (freeBlocks_ < inode_blocks) Raise(COMMON_HERE, Err::ResizeImpossible);
    freeBlocks_ -= inode_blocks;
    const uint64_t j = dataBlocks_;
    uint64_t data_pages = 0;
    // Upper estimate for the index pages of file data, as if each block were an extent of its own.
    // A node holds 254 entries, and each threshold is 8 times a power of 254, plus 1, where
    // another level is added. For j = 3000 this gives 12 leaf pages and 1 above them.
    if (j >= 9) {
        const uint64_t a = (j + 253) / 254;
        data_pages = a;
        if (j >= 2033) data_pages += (j / 254 + 253) / 254;
        if (j >= 516129) data_pages += (j / 64516 + 253) / 254;
        if (j >= 131096513) data_pages += (j / 16387064 + 253) / 254;
    }
    const uint64_t l = iags;
    uint64_t map_pages = 0;
    if (l >= 17) map_pages = (l + 253) / 254;
    if (l >= 4065) map_pages += (l + 252) / 254;
    if (l >= 1032257) map_pages += (l + 252) / 254;
    if (l >= 262193025) map_pages += (l + 252) / 254;
    const uint64_t needed = j + (data_pages + map_pages + directoryPages_) * per_page;
    if (freeBlocks_ < needed) Raise(COMMON_HERE, Err::ResizeImpossible);
    freeBlocks_ -= needed;
    if (!overlap) return;
    // The window is the disk range that lies past the fixed metadata of both volumes and before
    // the end of either. It is found in absolute sectors, then stored in each volume's own block
    // numbers. With 8 sectors per block and r = 4896, it starts at block 356 for a source at
    // sector 2048 and at block 100 for a target at 4096.
    const uint64_t r = std::max(from->firstSector_ + uint64_t(spb) * from->metadataEnd_,
                                firstSector_ + uint64_t(spb) * metadataEnd_);
    const uint64_t q =
        std::min(from->firstSector_ + from->fsSectors_, firstSector_ + blockCount_ * spb);
    if (r >= q) Raise(COMMON_HERE, Err::ResizeImpossible);
    windowStart_ = uint32_t((r - firstSector_) / spb);
    windowEnd_ = uint32_t((q - firstSector_) / spb);
    // The source is const here, but its window describes the same disk range and has to be set
    // together with the target's.
    JFSProcessor& source = const_cast<JFSProcessor&>(*from);
    source.windowStart_ = uint32_t((r - from->firstSector_) / spb);
    source.windowEnd_ = uint32_t((q - from->firstSector_) / spb);
}

// Saves the JFS counts in the general record after the base class has filled in its part.
// SetVolumeInfo reads the same positions back, so a change to an index has to be made in both.
void JFSProcessor::GetVolumeInfo(VolumeInfo& d) {
    FSProcessor::GetVolumeInfo(d);
    d.layoutWords[6] = sectorsPerInode_;
    d.layoutWords[7] = inodeCount_;
    d.layoutWords[8] = 512;
    d.freeObjects = freeInodes_;
    // Holds the sum of the link counts of regular files, not the number of files.
    d.objectCounts[0] = regularLinks_;
    d.objectCounts[1] = symlinks_;
    d.objectCounts[2] = blockDevices_;
    d.objectCounts[3] = charDevices_;
    d.objectCounts[4] = sockets_;
    d.objectCounts[5] = fifos_;
    d.journalBlocks = logLength_;
    d.typeWords[0] = dataBlocks_;
    d.typeWords[1] = directoryPages_;
}

// Restores what GetVolumeInfo saved, which lets ReadControlStructures do without a scan. The base
// class goes first here too, so the JFS values have the last word.
void JFSProcessor::SetVolumeInfo(const VolumeInfo& d) {
    FSProcessor::SetVolumeInfo(d);
    sectorsPerInode_ = uint16_t(d.layoutWords[6]);
    inodeCount_ = d.layoutWords[7];
    freeInodes_ = d.freeObjects;
    regularLinks_ = d.objectCounts[0];
    symlinks_ = d.objectCounts[1];
    blockDevices_ = d.objectCounts[2];
    charDevices_ = d.objectCounts[3];
    sockets_ = d.objectCounts[4];
    fifos_ = d.objectCounts[5];
    logLength_ = d.journalBlocks;
    dataBlocks_ = d.typeWords[0];
    directoryPages_ = d.typeWords[1];
}

}  // namespace resizer

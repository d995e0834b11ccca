// An ext2/ext3 volume over a sector device: the checked superblock, the
// group table, inode records and the block maps of files (direct, single-,
// double- and triple-indirect). ext3 is read as ext2; the journal is not
// used, and a volume whose journal needs recovery is refused.
//
// Rules:
// - everything read from the volume is checked before use: group table
//   entries, inode numbers, every block pointer (data and indirect) must
//   lie inside the volume, else 0x4000d;
// - sector sizes that divide the block size are served (512 to 4096 with
//   blocks as large), others are refused;
// - block and sector numbers are 64-bit throughout;
// - changes stay in memory until Flush; a long write whose changed blocks
//   reach the drivers' cache budget of 4 MiB stores its inode and writes
//   everything back between two of its blocks (every structure agrees
//   there), so that it cannot exhaust the memory; a volume whose features we cannot
//   keep consistent refuses the first change (0x4000c), and once any check
//   of the volume has failed, Flush writes nothing (0x4000d);
// - bitmaps are checked against their groups' free counts when loaded;
//   freeing a free block or inode is 0x4000d;
// - a file that shrinks frees its blocks at once and its last block is
//   zeroed beyond the new end, so growing it again never shows old data;
// - a new inode gets its whole record cleared, extra fields included;
// - a volume the kernel holds mounted is read but never written: the first
//   change after a write-back and every write-back ask where the kernel
//   has it mounted, and once it had, this volume refuses every change and
//   write-back (0x4000c, naming the mount point), since blocks cached
//   beside the kernel's may be stale.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "file/bitmap.h"
#include "file/filesys/ext2/superblock.h"
#include "file/filesys/messages.h"
#include "storage/simple_disk.h"

namespace ext2 {

constexpr uint32_t kRootInode = 2;
constexpr uint32_t kDirectBlocks = 12;
constexpr uint16_t kTypeMask = 0xF000;
constexpr uint16_t kTypeRegular = 0x8000;
constexpr uint16_t kTypeDirectory = 0x4000;
constexpr uint16_t kTypeSymlink = 0xA000;
constexpr uint16_t kTypeCharDevice = 0x2000;
constexpr uint16_t kTypeBlockDevice = 0x6000;
constexpr uint16_t kMaxLinks = 32000;

struct GroupDescriptor {
    uint32_t block_bitmap = 0;
    uint32_t inode_bitmap = 0;
    uint32_t inode_table = 0;
    uint16_t free_blocks = 0;
    uint16_t free_inodes = 0;
    uint16_t used_dirs = 0;
};

// The fields of an inode record that the driver uses.
struct Inode {
    uint32_t number = 0;
    uint16_t mode = 0;
    uint32_t uid = 0;
    uint32_t gid = 0;
    uint64_t size = 0;  // the high half only for regular files
    uint16_t links = 0;
    uint32_t sectors = 0;  // allocated 512-byte units
    uint32_t flags = 0;
    uint32_t file_acl = 0;
    uint32_t atime = 0;
    uint32_t ctime = 0;
    uint32_t mtime = 0;
    uint32_t dtime = 0;
    uint32_t block[15] = {};

    uint16_t Type() const { return mode & kTypeMask; }
};

// The path through the block map to logical block n: depth 1 to 4 and the
// slot at each level; logical blocks beyond the triple-indirect range are
// 0x4000d. Addresses per block is block_size / 4.
struct BlockPath {
    uint32_t depth = 0;
    uint32_t slot[4] = {};
};
BlockPath PathOf(uint64_t logical, uint32_t addresses_per_block);

class Volume {
public:
    // The volume starts at first_sector of the device and holds `sectors`;
    // the device is not owned. Throws 0x4000d when it is no ext2 volume we
    // can serve.
    Volume(Fdisk::SimpleDisk* disk, uint64_t first_sector, uint64_t sectors);

    const Geometry& Geo() const { return geo_; }
    uint32_t GroupCount() const { return geo_.group_count; }
    const GroupDescriptor& Group(uint32_t i) const { return groups_.at(i); }

    // The record of inode n (1 to the inode count).
    Inode ReadInode(uint32_t n);
    // The physical block of logical block n of an inode; 0 for a hole.
    uint64_t MapBlock(const Inode& inode, uint64_t logical);
    // The allocated byte ranges of a file's data within [start, start +
    // length), cut to its size, in ascending order; holes split them. A
    // start past the length (as signed values) is 0x4000d.
    std::vector<FileSys::AllocatedRange> AllocationMap(const Inode& inode, uint64_t start,
                                                       uint64_t length);
    // Bytes of a file's data; holes read as zeros. A read beyond the size
    // is 0x40002.
    void ReadFile(const Inode& inode, uint64_t offset, void* buffer, uint64_t length);
    // The volume sector holding the byte at offset of a file; a hole is
    // 0x4000d.
    uint64_t SectorOf(const Inode& inode, uint64_t offset);

    // One block of the volume (checked against the block count), cached.
    const uint8_t* ReadBlock(uint64_t block);

    // Changes. Each refuses a read-only volume with 0x4000c before it
    // changes anything.
    //
    // Writes bytes of a file, allocating blocks (and indirect blocks) for
    // holes and growing the size; done tells how far it got. No space is
    // 0x40004 with the size covering what was written.
    void WriteFile(Inode& inode, uint64_t offset, const void* buffer, uint64_t length,
                   uint64_t& done);
    // New size of a regular file: blocks beyond it are freed, the rest of
    // its last block zeroed.
    void SetSize(Inode& inode, uint64_t size);
    // Milliseconds since 1970 into the 32-bit seconds fields; a time
    // outside 1970 to 2106 is 0x40007 and nothing changes.
    void SetTimes(Inode& inode, int64_t modified, int64_t accessed, int64_t changed);
    // The record's fields back into the inode table (other bytes kept).
    void StoreInode(const Inode& inode);
    // A new inode, its whole record cleared, with the mode and the link
    // count given, its flags inherited from the parent; 0x40004 when none
    // is free. Files go to the parent's group (else one found by doubling
    // steps), folders spread out: those under the root (or a top folder)
    // from a random group to the one with the fewest folders among those
    // at least average in free space, others near the parent while the
    // group's folder debt allows.
    Inode AllocateInode(uint32_t parent, uint16_t mode, uint16_t links);
    // The group a new file or folder of the parent would go to (0xFFFFFFFF
    // when none has room); random_start is used for top folders.
    uint32_t ChooseFileGroup(uint32_t parent);
    uint32_t ChooseDirectoryGroup(uint32_t parent, uint32_t random_start);
    // Frees the blocks and the number of an inode without links.
    void FreeInode(Inode& inode);

    // Symbolic links: up to 60 bytes in the block pointers (no NUL), longer
    // ones in a data block with a NUL. A target that does not fit its place
    // is 0x4000d when read; one of a block or more is refused (0x40007).
    std::string LinkTarget(const Inode& inode);
    void SetLinkTarget(Inode& inode, const std::string& target);
    // Device numbers: major and minor up to 255 in the old 16-bit form of
    // pointer 0, larger ones in the new form of pointer 1.
    void DeviceNumber(const Inode& inode, uint32_t& major, uint32_t& minor) const;
    void SetDeviceNumber(Inode& inode, uint32_t major, uint32_t minor);
    // Link counts stay within 0 to 32000 (0x4000d beyond), unchanged then.
    void IncLinks(Inode& inode);
    void DecLinks(Inode& inode);

    // Extended-attribute blocks, shared between inodes by their reference
    // count (at most 1024). The whole block of an inode (empty without one);
    // a bad header or entry table is 0x4000d.
    std::vector<uint8_t> AttributeBlock(const Inode& inode);
    // Gives the inode the attribute block in data (zeros beyond size): an
    // identical block seen in this mount is shared, else a new one is
    // allocated. The new block is in place before the old one is let go,
    // so a full volume leaves the inode with its old attributes. Data over
    // a block is 0x4000e; a bad header or entry table 0x4000d.
    void SetAttributeBlock(Inode& inode, const uint8_t* data, uint64_t size);
    // Drops the inode's reference; the block is freed with its last one.
    void ReleaseAttributeBlock(Inode& inode);
    // Every attribute of the inode as one attribute block: its block's and,
    // in an inode record larger than 128 bytes, those kept in the record
    // after its extra fields (the default of mkfs). Without attributes in
    // the record it is the inode's block as it stands; empty without any.
    // Attributes that do not fit one block are 0x4000e, a bad entry table
    // 0x4000d.
    std::vector<uint8_t> AllAttributes(const Inode& inode);
    // The header and entry table of an attribute block of block_size bytes.
    static void CheckAttributeBlock(const uint8_t* block, uint32_t block_size);

    // A cached block to change (marked for write-back); 0x4000c on a
    // read-only volume.
    uint8_t* ChangeBlock(uint64_t block) { return WritableBlock(block); }
    // A new zeroed block at the end of a directory, whose size grows by a
    // block; 0x40004 with nothing changed when the volume is full.
    uint64_t AppendDirectoryBlock(Inode& dir);

    // One block at or near goal (0: anywhere), marked in use: the goal when
    // free, else a free block later in its 64-block word, else the start of
    // a run of eight free blocks, else the group's first free block; then
    // the following groups from their start.
    uint64_t AllocateBlock(uint64_t goal);
    void FreeBlock(uint64_t block);

    // Bitmaps, descriptors, the superblock and every changed block to the
    // disk; a failed write is 0x40003 and leaves the block to write again.
    void Flush();
    bool Changed() const { return changed_; }
    // The superblock copy as it will be written (free counts current).
    uint64_t FreeBlocks() const { return geo_.free_blocks; }
    const uint8_t* SuperblockBytes() const { return super_; }

private:
    struct CachedBlock {
        std::vector<uint8_t> data;
        bool dirty = false;
    };
    struct GroupState {
        Bitmap blocks;
        Bitmap inodes;
        bool loaded_blocks = false;
        bool loaded_inodes = false;
        // Raised for each folder made here, lowered for each other inode.
        uint8_t directory_debt = 0;
    };

    void ReadBytes(uint64_t offset, uint8_t* out, uint64_t length);
    void CheckDataBlock(uint64_t block, const char* what);
    [[noreturn]] void Damaged(uint64_t where, const char* what);
    void CheckWritable();
    // Refuses the volume (for good) when the kernel has it mounted.
    void CheckNotKernelMounted();
    CachedBlock& CacheBlock(uint64_t block);
    uint8_t* WritableBlock(uint64_t block);
    // The changed blocks fill the drivers' cache budget: a long write
    // writes everything back between two of its blocks, where the volume's
    // structures agree, so that it never holds more than that in memory.
    bool ChangedBudgetReached() const;
    void MarkChanged(CachedBlock& c);
    uint64_t InodeRecordBlock(uint32_t n, uint32_t& within);
    void LoadBitmap(uint32_t group, bool inodes);
    uint64_t AllocateZeroed(Inode& inode, uint64_t goal);
    uint64_t BlockForWrite(Inode& inode, uint64_t logical);
    void FreeTree(Inode& inode, uint32_t& slot, uint32_t depth, uint64_t first, uint64_t keep);
    void Truncate(Inode& inode, uint64_t keep_blocks);
    void CountSectors(Inode& inode, int64_t blocks);

    Fdisk::SimpleDisk* disk_;
    uint64_t first_sector_;
    uint64_t sectors_;
    uint32_t sector_size_;
    Geometry geo_;
    uint8_t super_[kSuperblockSize];
    std::vector<GroupDescriptor> groups_;
    void RememberAttributeBlock(uint64_t block);
    void ForgetAttributeBlock(uint64_t block);

    std::map<uint64_t, CachedBlock> cache_;
    // Attribute blocks seen in this mount, by number and by header hash.
    std::map<uint64_t, uint32_t> attribute_blocks_;
    std::multimap<uint32_t, uint64_t> attribute_hashes_;
    std::vector<GroupState> state_;
    bool changed_ = false;
    bool broken_ = false;
    // Cached blocks whose changes are not on the disk yet.
    uint64_t changed_blocks_ = 0;
    bool flushing_ = false;
    // Where the kernel was found to have the volume mounted.
    std::string kernel_mount_;
};

}  // namespace ext2

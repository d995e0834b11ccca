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
// - block and sector numbers are 64-bit throughout.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "file/filesys/ext2/superblock.h"
#include "storage/simple_disk.h"

namespace ext2 {

constexpr uint32_t kRootInode = 2;
constexpr uint32_t kDirectBlocks = 12;
constexpr uint16_t kTypeMask = 0xF000;
constexpr uint16_t kTypeRegular = 0x8000;
constexpr uint16_t kTypeDirectory = 0x4000;
constexpr uint16_t kTypeSymlink = 0xA000;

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
    // Bytes of a file's data; holes read as zeros. A read beyond the size
    // is 0x40002.
    void ReadFile(const Inode& inode, uint64_t offset, void* buffer, uint64_t length);
    // The volume sector holding the byte at offset of a file; a hole is
    // 0x4000d.
    uint64_t SectorOf(const Inode& inode, uint64_t offset);

    // One block of the volume (checked against the block count), cached.
    const uint8_t* ReadBlock(uint64_t block);

private:
    void ReadBytes(uint64_t offset, uint8_t* out, uint64_t length);
    void CheckDataBlock(uint64_t block, const char* what) const;

    Fdisk::SimpleDisk* disk_;
    uint64_t first_sector_;
    uint64_t sectors_;
    uint32_t sector_size_;
    Geometry geo_;
    uint8_t super_[kSuperblockSize];
    std::vector<GroupDescriptor> groups_;
    std::map<uint64_t, std::vector<uint8_t>> cache_;
};

}  // namespace ext2

// Fills a fresh JFS volume (4 KiB blocks, made by mkfs.jfs) with files by
// writing the on-disk structures by hand: there is no JFS driver to mount
// it here. Inodes and their extents go into the inode map; the block map
// is left for jfs_fsck to bring up to date (the fixture is then judged
// clean by a read-only jfs_fsck). Directories keep their entries in the
// inode's own tree root (up to 8 names of up to 11 characters) and their
// index table inline, or a page of entries and an index table block; files get extent trees of any
// shape, holes kept.
//
// JfsTree reads a volume back by hand the same way: names, inodes, link
// counts, symlink targets, the mapped blocks and the bytes of every file.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace JfsTest {

// Logical runs of a file: [offset, offset + blocks) in blocks.
struct Run {
    uint64_t offset;
    uint32_t blocks;
};

// One element of a POSIX ACL: tag (1 owner, 2 user, 4 owning group, 8
// group, 0x10 mask, 0x20 others), permission bits, the user or group id
// (0xFFFFFFFF where none applies).
struct AclEntry {
    uint16_t tag;
    uint16_t perm;
    uint32_t id;
};
// The value of a "system.posix_acl_access" or "system.posix_acl_default"
// attribute as the kernel stores it: version 2, then the elements.
std::string PosixAcl(const std::vector<AclEntry>& entries);

class JfsFiller {
public:
    // first_free: where the free blocks begin (everything above is free
    // up to the fsck area).
    JfsFiller(const std::string& image, uint64_t first_free);
    static constexpr uint32_t kRoot = 2;
    uint32_t MakeDirectory(uint32_t parent, const std::string& name);
    // Data blocks follow each other on disk unless scatter is set (one free
    // block left between runs); every byte comes from the seed. size 0
    // means up to the end of the last run.
    uint32_t MakeFile(uint32_t dir, const std::string& name, const std::vector<Run>& runs,
                      uint32_t seed, bool scatter = false, uint64_t size = 0);
    // A directory of files by the names given (UTF-8, sorted; every fourth
    // file empty) in leaf pages below its root (names over 11 characters
    // take continuation slots), its index table in a block.
    uint32_t MakeLargeDirectory(uint32_t parent, const std::string& name,
                                const std::vector<std::string>& names, uint32_t seed);
    // An extended attribute list in a block of its own: one attribute, or
    // several.
    void SetAttribute(uint32_t inode, const std::string& name, const std::string& value);
    void SetAttributes(uint32_t inode,
                       const std::vector<std::pair<std::string, std::string>>& list);
    void Link(uint32_t dir, const std::string& name, uint32_t inode);
    uint32_t MakeSymlink(uint32_t dir, const std::string& name, const std::string& target);
    // A character or block device (its number in the inode).
    uint32_t MakeDevice(uint32_t dir, const std::string& name, bool block, uint32_t rdev);
    // An attribute list in the inode's inline area (up to 128 bytes; the
    // file's root keeps to its first ten slots).
    void SetInlineAttribute(uint32_t inode, const std::string& name, const std::string& value);
    // Marks the inline area free, as new inodes are (the root keeps to its
    // first ten slots).
    void LeaveInlineAreaFree(uint32_t inode);
    // Leaves blocks free where the next ones would go, as a deleted file
    // leaves them.
    void Skip(uint32_t blocks);
    // Blocks still free above the last one taken.
    uint64_t BlocksLeft() const;
    // Writes the image back; the caller brings the block map up to date.
    void Save();
    uint32_t InodesUsed() const { return next_; }

private:
    uint8_t* Inode(uint32_t n);
    uint32_t NewInode(uint32_t mode);
    uint32_t NewFile(const std::vector<Run>& runs, uint32_t seed, bool scatter, uint64_t size);
    uint64_t NewBlock();
    void AddEntry(uint32_t dir, const std::string& name, uint32_t inode);
    std::string path_;
    std::vector<uint8_t> image_;
    std::vector<bool> used_;
    std::vector<uint64_t> extents_;
    uint64_t control_ = 0, iag_ = 0, cursor_ = 0, limit_ = 0;
    uint32_t stamp_ = 0, next_ = 4, highMode_ = 0;
};

struct Entry {
    uint32_t inode = 0;
    uint32_t mode = 0, nlink = 0;
    uint64_t size = 0, nblocks = 0;
    std::string target;               // a symlink's
    uint32_t rdev = 0;                // a device's number
    std::vector<uint8_t> attributes;  // the list, in its block or inline
    std::vector<uint64_t> mapped;     // logical blocks with data
    std::vector<uint8_t> bytes;       // a file's, holes as zeros
};

// Every name under the root, as "dir/name", with what it holds.
std::map<std::string, Entry> ReadTree(const std::string& image);

}  // namespace JfsTest

// Directory blocks of an ext2 volume read as entries. Every record is
// checked before its name is taken: a record length of 0, not a multiple
// of 4, running past its block, or too short for its name is 0x4000d, so
// a damaged directory can neither loop the walk nor read beyond a block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file/filesys/ext2/volume.h"

namespace ext2 {

struct DirEntry {
    std::string name;  // the native bytes
    uint32_t inode = 0;
    uint8_t type = 0;  // the file-type byte (0 without the filetype feature)
};

// Every live entry of a directory inode, "." and ".." included, in the
// order of its blocks.
std::vector<DirEntry> ReadDirectory(Volume& volume, const Inode& dir);

// Checks the records of one directory block of block_size bytes; 0x4000d.
void CheckDirectoryBlock(const uint8_t* block, uint32_t block_size);

// Changes; each refuses a read-only volume (0x4000c) before it changes
// anything, and changes the directory's record in memory only (the caller
// stores it). A directory with an htree index loses its index flag on its
// first change: its blocks read correctly as a plain directory, while
// plain inserts into an index the kernel still trusts would corrupt it.
//
// A new entry for inode with mode (its type byte 0 on volumes without the
// filetype feature); names are 1 to 255 bytes (0x40007). A full volume is
// 0x40004 with nothing changed.
void AddEntry(Volume& volume, Inode& dir, const std::string& name, uint32_t inode, uint16_t mode);
// Removes the entry of name; 0x40011 when there is none.
void RemoveEntry(Volume& volume, Inode& dir, const std::string& name);
// Points the ".." entry of a directory at parent.
void SetParentEntry(Volume& volume, Inode& dir, uint32_t parent);
// The first block of a new directory: "." and "..".
void InitDirectory(Volume& volume, Inode& dir, uint32_t parent);
// The type byte of a mode.
uint8_t EntryType(uint16_t mode);

}  // namespace ext2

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

}  // namespace ext2

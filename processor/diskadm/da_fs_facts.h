// What the layer tells of a file system's control structures, read from the
// volume record its processor filled (so an analysed partition and one of
// an image archive answer alike): reserved sectors, FAT length and the
// fixed root of FAT, i-node size and count of ext2/ext3 and XFS, and
// file-record size and count of NTFS. A value the file system does not
// have is 0.
#pragma once

#include <cstdint>

namespace resizer {
struct VolumeInfo;
}

namespace DaProcessor {

struct FsFacts {
    uint64_t reservedSectors = 0;  // in front of the first FAT
    uint64_t fatSectors = 0;       // sectors of one FAT copy
    uint64_t rootEntries = 0;      // capacity of FAT16's fixed root
    uint64_t rootUsed = 0;         // used entries of the root, its label's included
    uint64_t inodeBytes = 0;       // size of one i-node (NTFS: file record)
    uint64_t inodes = 0;           // i-nodes (file records) of the file system
    uint64_t bytesPerInode = 0;    // data bytes per i-node
};

FsFacts FsFactsOf(const resizer::VolumeInfo& d);

}  // namespace DaProcessor

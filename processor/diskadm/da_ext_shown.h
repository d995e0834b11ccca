// What the properties show of an ext2/ext3 volume that the file-system
// processor refused (i-nodes larger than the 128 bytes it works with, for
// one): the superblock's values, read for display only. Nothing operates
// on them: the refusal stays the description's error, so resizing,
// copying and imaging refuse the volume as before.
#pragma once

#include <cstdint>

namespace Fdisk {
class SimpleDisk;
}

namespace DaProcessor {

struct ExtShown {
    bool valid = false;
    uint64_t blockBytes = 0, blocks = 0, freeBlocks = 0;
    uint64_t inodeBytes = 0, inodes = 0, freeInodes = 0, bytesPerInode = 0;
    uint64_t journalBlocks = 0;  // the journal i-node's size in blocks; 0 without one
    uint32_t options = 0;        // the layer's option bits (DaParam::OptionBit)
    uint8_t uuid[16] = {};
};

// Reads the superblock at byte 1024 of the region and, for the journal's
// size, the journal's i-node. False (and nothing valid) when there is no
// ext2/ext3 superblock whose values hold together inside the region.
bool ReadExtShown(Fdisk::SimpleDisk& disk, uint32_t sectorSize, uint64_t firstSector,
                  uint64_t sectors, ExtShown& out);

}  // namespace DaProcessor

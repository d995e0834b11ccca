#include "file/filesys/ext2/directory.h"

#include "file/filesys/ext2/errors.h"
#include "processor/byte_order.h"

namespace ext2 {

using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;

namespace {

// Walks the records of a block, calling f(record offset, inode, name
// length, type, record) for each after its checks.
template <typename F>
void WalkBlock(const uint8_t* block, uint32_t block_size, F&& f) {
    uint32_t at = 0;
    while (at < block_size) {
        if (block_size - at < 8) Corrupt(COMMON_HERE, "directory record cut by its block");
        const uint8_t* r = block + at;
        const uint32_t length = GetLe16(r + 4);
        const uint32_t name_length = r[6];
        if (length == 0 || length % 4 != 0) Corrupt(COMMON_HERE, "directory record length bad");
        if (length > block_size - at) Corrupt(COMMON_HERE, "directory record past its block");
        if (8 + name_length > length)
            Corrupt(COMMON_HERE, "directory record shorter than its name");
        f(GetLe32(r), name_length, r[7], r);
        at += length;
    }
}

}  // namespace

void CheckDirectoryBlock(const uint8_t* block, uint32_t block_size) {
    WalkBlock(block, block_size, [](uint32_t, uint32_t, uint8_t, const uint8_t*) {});
}

std::vector<DirEntry> ReadDirectory(Volume& volume, const Inode& dir) {
    if (dir.Type() != kTypeDirectory) Corrupt(COMMON_HERE, "not a directory");
    const uint32_t bs = volume.Geo().block_size;
    if (dir.size % bs != 0) Corrupt(COMMON_HERE, "directory size not whole blocks");
    const bool typed = (volume.Geo().feature_incompat & 0x2) != 0;
    std::vector<DirEntry> out;
    const uint64_t blocks = dir.size / bs;
    for (uint64_t n = 0; n < blocks; ++n) {
        const uint64_t physical = volume.MapBlock(dir, n);
        if (physical == 0) Corrupt(COMMON_HERE, "hole in a directory");
        const uint8_t* b = volume.ReadBlock(physical);
        WalkBlock(b, bs, [&](uint32_t inode, uint32_t name_length, uint8_t type, const uint8_t* r) {
            if (inode == 0 || name_length == 0) return;
            if (inode > volume.Geo().inodes_count)
                Corrupt(COMMON_HERE, "directory entry names no inode");
            DirEntry e;
            e.name.assign(reinterpret_cast<const char*>(r + 8), name_length);
            e.inode = inode;
            e.type = typed ? type : 0;
            out.push_back(std::move(e));
        });
    }
    return out;
}

}  // namespace ext2

/*
 * Reads ext2 structures from a sector device through one cache of whole blocks. The constructor
 * checks the superblock and the group table, which everything else relies on: inode records are
 * found through the group table, and file offsets go through the block map to physical blocks that
 * are checked before use. Changes pass a permission check and mark their cached block, and marked
 * blocks are not dropped from the cache. A structure that fails a check sets a flag that refuses
 * later changes, while reads may go on.
 */
#include "file/filesys/ext2/volume.h"

#include <algorithm>
#include <cstring>

#include "file/filesys/ext2/errors.h"
#include "file/filesys/kernel_mount_guard.h"
#include "processor/byte_order.h"
#include "storage/holder_of_device.h"

namespace ext2 {

using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;

namespace {
// Blocks kept in memory before the cache starts over; enough for the
// indirect blocks of a file walk.
constexpr size_t kCachedBlocks = 256;
// Changed blocks held before a write-back: the drivers' shared budget.
constexpr uint64_t kChangedBytes = 0x400000;
}  // namespace

// Takes off the size of each range in turn until n falls inside one. With 1024 addresses per
// block, logical block 5000 becomes 4988 and then 3964, which is in the double-indirect range:
// slots 13, 3 and 892.
BlockPath PathOf(uint64_t n, uint32_t a) {
    BlockPath p;
    const uint64_t a64 = a;
    if (n < kDirectBlocks) {
        p.depth = 1;
        p.slot[0] = uint32_t(n);
        return p;
    }
    n -= kDirectBlocks;
    if (n < a64) {
        p.depth = 2;
        p.slot[0] = 12;
        p.slot[1] = uint32_t(n);
        return p;
    }
    n -= a64;
    if (n < a64 * a64) {
        p.depth = 3;
        p.slot[0] = 13;
        p.slot[1] = uint32_t(n / a64);
        p.slot[2] = uint32_t(n % a64);
        return p;
    }
    n -= a64 * a64;
    // Compared in 64 bits: a logical block far beyond the map must not wrap
    // onto a low one.
    if (n / (a64 * a64) >= a64)
        Corrupt(COMMON_HERE, "logical block beyond the triple-indirect range");
    // What is left of n is a three-digit number in base a, one digit for each level. With a = 256,
    // a rest of 66051 gives 1, 2 and 3.
    p.depth = 4;
    p.slot[0] = 14;
    p.slot[1] = uint32_t(n / (a64 * a64));
    p.slot[2] = uint32_t(n / a64 % a64);
    p.slot[3] = uint32_t(n % a64);
    return p;
}

Volume::Volume(Fdisk::SimpleDisk* disk, uint64_t first_sector, uint64_t sectors)
    : disk_(disk),
      first_sector_(first_sector),
      sectors_(sectors),
      sector_size_(disk->SectorSize()) {
    // A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 1536 & 1535
    // is 1024.
    if (sector_size_ < 512 || (sector_size_ & (sector_size_ - 1)) != 0)
        Corrupt(COMMON_HERE, "unsupported sector size");
    // Subtracting from the device size, after the first test has shown it cannot wrap, avoids a
    // sum of start and length that could overflow.
    if (first_sector_ > disk->SectorCount() || sectors_ > disk->SectorCount() - first_sector_)
        Corrupt(COMMON_HERE, "volume beyond the device");
    // The volume's length in bytes is computed below and must fit 64 bits.
    if (sectors_ > UINT64_MAX / sector_size_) Corrupt(COMMON_HERE, "volume too large");
    // ReadBytes needs only the sector size, so it works before the geometry is known; ReadBlock
    // does not.
    ReadBytes(kSuperblockOffset, super_, kSuperblockSize);
    geo_ = ParseSuperblock(super_, sectors_ * sector_size_);
    // One more mount; it reaches the disk only with the first write-back
    // that has something else to write.
    Processor::Bytes::PutLe16(super_ + 52, uint16_t(GetLe16(super_ + 52) + 1));
    // A first-revision volume has no inode size or first inode of its own:
    // the fixed values go into the copy (and reach the disk with it), so
    // the stored superblock says what the driver used.
    if (geo_.rev_level == 0) {
        Processor::Bytes::PutLe16(super_ + 88, uint16_t(geo_.inode_size));
        Processor::Bytes::PutLe32(super_ + 84, geo_.first_ino);
    }
    if (geo_.block_size % sector_size_ != 0)
        Corrupt(COMMON_HERE, "sector size does not divide the block size");

    groups_.reserve(geo_.group_count);
    state_.resize(geo_.group_count);
    // Descriptors are 32 bytes. With 1024-byte blocks there are 32 in a block, so group 40 is in
    // the second descriptor block at byte 256.
    const uint32_t per_block = geo_.block_size / 32;
    // Rounded up, as a partly filled last block belongs to the table too: 2044 records of 128
    // bytes take 255.5 blocks of 1024 and count as 256.
    const uint64_t table_blocks =
        (uint64_t(geo_.inodes_per_group) * geo_.inode_size + geo_.block_size - 1) / geo_.block_size;
    for (uint32_t i = 0; i < geo_.group_count; ++i) {
        const uint8_t* b = ReadBlock(geo_.descriptor_block + i / per_block) + 32 * (i % per_block);
        GroupDescriptor d;
        d.block_bitmap = GetLe32(b + 0);
        d.inode_bitmap = GetLe32(b + 4);
        d.inode_table = GetLe32(b + 8);
        d.free_blocks = GetLe16(b + 12);
        d.free_inodes = GetLe16(b + 14);
        d.used_dirs = GetLe16(b + 16);
        CheckDataBlock(d.block_bitmap, "block bitmap beyond the volume");
        CheckDataBlock(d.inode_bitmap, "inode bitmap beyond the volume");
        CheckDataBlock(d.inode_table, "inode table beyond the volume");
        if (d.inode_table + table_blocks > geo_.blocks_count)
            Corrupt(COMMON_HERE, "inode table runs beyond the volume");
        if (d.free_inodes > geo_.inodes_per_group || d.free_blocks > geo_.blocks_per_group)
            Corrupt(COMMON_HERE, "group free counts above the group size");
        groups_.push_back(d);
    }
}

// Reads the whole sectors around the range and copies the wanted part out. With 4096-byte sectors
// the superblock at byte 1024 comes from sector 0. The last sector is exclusive, so it may equal
// the sector count.
void Volume::ReadBytes(uint64_t offset, uint8_t* out, uint64_t length) {
    const uint64_t first = offset / sector_size_;
    const uint64_t last = (offset + length + sector_size_ - 1) / sector_size_;
    if (last > sectors_) Corrupt(COMMON_HERE, "read beyond the volume");
    std::vector<uint8_t> buf((last - first) * sector_size_);
    // Offsets are relative to the volume, so its first sector is added only here, at the device.
    Common::Error e = disk_->Read(first_sector_ + first, buf.data(), last - first);
    if (e) {
        Common::Error r(COMMON_HERE, Err::ReadError, "volume sectors not read");
        r.Chain(e);
        throw r;
    }
    std::memcpy(out, buf.data() + (offset - first * sector_size_), length);
}

void Volume::Damaged(uint64_t where, const char* what) {
    // Set before the throw, so that a caller who catches the error still cannot change the volume
    // afterwards.
    broken_ = true;
    Corrupt(where, what);
}

// Blocks before the first data block are refused as well. MapBlock takes a pointer of 0 as a hole
// before it gets here.
void Volume::CheckDataBlock(uint64_t block, const char* what) {
    if (block < geo_.first_data_block || block >= geo_.blocks_count) Damaged(COMMON_HERE, what);
}

// The reference stays valid while the entry is in the map. A later call that misses may drop it if
// it is clean, so callers must mark it changed or finish with it first. Changed blocks can make
// the cache larger than its limit.
Volume::CachedBlock& Volume::CacheBlock(uint64_t block) {
    if (block >= geo_.blocks_count) Raise(COMMON_HERE, Err::SeekError, "block beyond the volume");
    auto it = cache_.find(block);
    if (it != cache_.end()) return it->second;
    // Not while a write-back runs: its callers hold blocks of the cache.
    if (cache_.size() >= kCachedBlocks && !flushing_) {
        // Changed blocks stay until Flush; only clean ones are dropped.
        for (auto i = cache_.begin(); i != cache_.end();)
            i = i->second.dirty ? std::next(i) : cache_.erase(i);
    }
    // The block is read into a local first: if the read throws, no half-filled entry stays in the
    // cache.
    CachedBlock c;
    c.data.resize(geo_.block_size);
    ReadBytes(block * geo_.block_size, c.data.data(), geo_.block_size);
    return cache_.emplace(block, std::move(c)).first->second;
}

// The pointer leads into the cache, so the bytes have to be used or copied before another block is
// asked for.
const uint8_t* Volume::ReadBlock(uint64_t block) {
    return CacheBlock(block).data.data();
}

void Volume::CheckWritable() {
    if (!geo_.writable)
        Raise(COMMON_HERE, Err::ReadOnly, "volume features not kept by this driver");
    if (broken_) Corrupt(COMMON_HERE, "volume structures failed a check");
    // Once per batch of changes: the write-back asks again.
    if (!changed_ || !kernel_mount_.empty()) CheckNotKernelMounted();
}

void Volume::CheckNotKernelMounted() {
    // A mount point once found is kept and the kernel is not asked again, so the refusal lasts
    // even after the kernel unmounts the volume.
    if (kernel_mount_.empty()) kernel_mount_ = kernel_mount_over(disk_, first_sector_, sectors_);
    if (!kernel_mount_.empty()) FileSys::RefuseKernelMounted(kernel_mount_);
}

uint8_t* Volume::WritableBlock(uint64_t block) {
    // Checked before the cache is touched, so a refused change leaves no block marked.
    CheckWritable();
    CachedBlock& c = CacheBlock(block);
    MarkChanged(c);
    return c.data.data();
}

bool Volume::ChangedBudgetReached() const {
    // The budget is 4096 blocks of 1024 bytes or 1024 blocks of 4096, and never fewer than 16.
    const uint64_t limit = std::max<uint64_t>(16, kChangedBytes / geo_.block_size);
    return !flushing_ && !broken_ && changed_blocks_ >= limit;
}

void Volume::MarkChanged(CachedBlock& c) {
    // Only the first change of a block counts, so the number is of blocks and not of changes.
    if (!c.dirty) ++changed_blocks_;
    c.dirty = true;
    changed_ = true;
}

// Splits the inode number into group, table block and byte. With 2048 inodes per group, 256-byte
// records and 1024-byte blocks, inode 2055 has index 2054: group 1, seventh record, byte 1536, so
// the second table block at byte 512.
uint64_t Volume::InodeRecordBlock(uint32_t n, uint32_t& within) {
    if (n == 0 || n > geo_.inodes_count) Corrupt(COMMON_HERE, "inode number out of range");
    const uint32_t index = n - 1;
    const uint32_t group = index / geo_.inodes_per_group;
    if (group >= geo_.group_count) Corrupt(COMMON_HERE, "inode in no group");
    const uint64_t byte = uint64_t(index % geo_.inodes_per_group) * geo_.inode_size;
    within = uint32_t(byte % geo_.block_size);
    return uint64_t(groups_[group].inode_table) + byte / geo_.block_size;
}

Inode Volume::ReadInode(uint32_t n) {
    uint32_t within = 0;
    const uint8_t* r = ReadBlock(InodeRecordBlock(n, within)) + within;
    Inode i;
    i.number = n;
    i.mode = GetLe16(r + 0);
    // The upper 16 bits are stored apart from the lower ones: a low half of 5 and a high half of 1
    // make 65541.
    i.uid = GetLe16(r + 2) | (uint32_t(GetLe16(r + 120)) << 16);
    i.size = GetLe32(r + 4);
    i.atime = GetLe32(r + 8);
    i.ctime = GetLe32(r + 12);
    i.mtime = GetLe32(r + 16);
    i.dtime = GetLe32(r + 20);
    i.gid = GetLe16(r + 24) | (uint32_t(GetLe16(r + 122)) << 16);
    i.links = GetLe16(r + 26);
    i.sectors = GetLe32(r + 28);
    i.flags = GetLe32(r + 32);
    for (int k = 0; k < 15; ++k) i.block[k] = GetLe32(r + 40 + 4 * k);
    i.file_acl = GetLe32(r + 104);
    // Depends on the mode read above; for other types the word at 108 is left out of the size.
    if (i.Type() == kTypeRegular) i.size |= uint64_t(GetLe32(r + 108)) << 32;
    // Extent-mapped inodes are not block maps: reading them as such would
    // return other files' data.
    if (i.flags & 0x80000) Damaged(COMMON_HERE, "extent-mapped inode");
    if (i.Type() == kTypeSymlink && i.sectors != 0 && i.size >= geo_.block_size)
        Damaged(COMMON_HERE, "symbolic link larger than its block");
    return i;
}

// A pointer of 0 at any level ends the walk, as everything below it is a hole. Each other pointer
// is checked before it is followed or returned. The file size is not consulted.
uint64_t Volume::MapBlock(const Inode& inode, uint64_t logical) {
    const BlockPath p = PathOf(logical, geo_.block_size / 4);
    uint64_t current = inode.block[p.slot[0]];
    for (uint32_t level = 1; level < p.depth && current != 0; ++level) {
        CheckDataBlock(current, "indirect block beyond the volume");
        current = GetLe32(ReadBlock(current) + 4 * p.slot[level]);
    }
    if (current != 0) CheckDataBlock(current, "data block beyond the volume");
    return current;
}

void Volume::ReadFile(const Inode& inode, uint64_t offset, void* buffer, uint64_t length) {
    // Written as a subtraction because offset + length could wrap. A read of no bytes exactly at
    // the end is allowed.
    if (offset > inode.size || length > inode.size - offset)
        Raise(COMMON_HERE, Err::EndOfFile, "read beyond the end of the file");
    uint8_t* out = static_cast<uint8_t*>(buffer);
    const uint32_t bs = geo_.block_size;
    while (length > 0) {
        const uint64_t logical = offset / bs;
        const uint32_t within = uint32_t(offset % bs);
        // Each step stops at a block edge: 100 bytes from offset 1000 with 1024-byte blocks are 24
        // from the first block and 76 from the next.
        const uint64_t n = std::min<uint64_t>(length, bs - within);
        const uint64_t physical = MapBlock(inode, logical);
        if (physical == 0)
            std::memset(out, 0, n);
        else
            std::memcpy(out, ReadBlock(physical) + within, n);
        out += n;
        offset += n;
        length -= n;
    }
}

uint64_t Volume::SectorOf(const Inode& inode, uint64_t offset) {
    const uint64_t physical = MapBlock(inode, offset / geo_.block_size);
    // Asking for a hole is an error of this call only; it does not mark the volume as damaged.
    if (physical == 0) Corrupt(COMMON_HERE, "no sector for a hole");
    const uint64_t per_block = geo_.block_size / sector_size_;
    // Counted from the start of the volume, not of the device. With 4096-byte blocks and 512-byte
    // sectors, offset 5000 in physical block 100 is sector 801.
    return physical * per_block + (offset % geo_.block_size) / sector_size_;
}

std::vector<FileSys::AllocatedRange> Volume::AllocationMap(const Inode& inode, uint64_t start,
                                                           uint64_t length) {
    if (int64_t(start) > int64_t(length)) Corrupt(COMMON_HERE, "allocation map start past length");
    const uint64_t bs = geo_.block_size;
    // The inner minimum keeps the subtraction from wrapping when the start is past the file's end;
    // the range is then empty. For a size of 3000, a start of 1024 and a length of 4096, the end
    // is 3000.
    uint64_t end = start + std::min(length, inode.size - std::min(start, inode.size));
    std::vector<FileSys::AllocatedRange> runs;
    for (uint64_t at = start; at < end;) {
        const uint64_t logical = at / bs;
        const uint64_t next = std::min(end, (logical + 1) * bs);
        if (MapBlock(inode, logical) != 0) {
            // Runs are joined by their place in the file, so neighbouring blocks merge even when
            // they are far apart on the disk.
            if (!runs.empty() && runs.back().offset + runs.back().length == at)
                runs.back().length += next - at;
            else
                runs.push_back({at, next - at});
        }
        at = next;
    }
    return runs;
}

}  // namespace ext2

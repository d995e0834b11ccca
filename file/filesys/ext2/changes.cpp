// The changing half of the volume: bitmaps and counts, block and inode
// allocation, file data, sizes and the write-back.
#include <algorithm>
#include <cstring>
#include <ctime>

#include "file/filesys/ext2/errors.h"
#include "file/filesys/ext2/volume.h"
#include "processor/byte_order.h"
#include "processor/random.h"

namespace ext2 {

using Processor::Bytes::GetLe32;
using Processor::Bytes::PutLe16;
using Processor::Bytes::PutLe32;

namespace {
constexpr uint64_t kNoBit = Bitmap::kNone;
}  // namespace

void Volume::LoadBitmap(uint32_t group, bool inodes) {
    GroupState& st = state_.at(group);
    bool& loaded = inodes ? st.loaded_inodes : st.loaded_blocks;
    if (loaded) return;
    Bitmap& map = inodes ? st.inodes : st.blocks;
    const uint32_t bits = inodes ? geo_.inodes_per_group : geo_.blocks_per_group;
    const GroupDescriptor& d = groups_[group];
    const uint8_t* b = ReadBlock(inodes ? d.inode_bitmap : d.block_bitmap);
    map.Init(bits);
    std::memcpy(map.Data(), b, bits / 8);
    for (uint32_t i = bits / 8 * 8; i < bits; ++i) map.Assign(i, (b[i / 8] >> (i % 8)) & 1);
    // The last group's bitmap marks the blocks past the volume's end as
    // used; the count must agree with what the bitmap says.
    const uint64_t free_bits = bits - map.CountSet(0);
    const uint64_t counted = inodes ? d.free_inodes : d.free_blocks;
    if (free_bits != counted) Damaged(COMMON_HERE, "group free count disagrees with its bitmap");
    loaded = true;
}

namespace {

// Where a search for a free block of one group starts, given the relative
// goal r (already inside the bitmap); kNoBit when the group has none.
uint64_t StartBit(const Bitmap& map, uint64_t r) {
    const uint64_t size = map.Size();
    if (!map.Test(r)) return r;
    if (r != 0) {
        const uint64_t word_end = std::min<uint64_t>((r + 63) / 64 * 64, size);
        const uint64_t p = map.FindClear(r, 0, word_end);
        if (p != kNoBit) return p;
    }
    // A byte of eight free blocks, from the start of its free run, so new
    // data begins on room to grow.
    const uint8_t* bytes = map.Data();
    for (uint64_t k = r / 8; k < size / 8; ++k) {
        if (bytes[k] != 0) continue;
        uint64_t p = 8 * k;
        while (p > 0 && !map.Test(p - 1)) --p;
        return p;
    }
    const uint64_t p = map.FindClear(0, 0, size);
    return p < size ? p : kNoBit;
}

}  // namespace

uint64_t Volume::AllocateBlock(uint64_t goal) {
    CheckWritable();
    if (goal < geo_.first_data_block || goal >= geo_.blocks_count) goal = geo_.first_data_block;
    const uint32_t start = uint32_t((goal - geo_.first_data_block) / geo_.blocks_per_group);
    for (uint32_t k = 0; k < geo_.group_count; ++k) {
        const uint32_t g = (start + k) % geo_.group_count;
        if (groups_[g].free_blocks == 0) continue;
        // Loading checks the group's count against its bitmap, so a group
        // whose count claims room its bitmap lacks is damage, not a miss.
        LoadBitmap(g, false);
        Bitmap& map = state_[g].blocks;
        const uint64_t first = uint64_t(g) * geo_.blocks_per_group + geo_.first_data_block;
        uint64_t r = (k == 0) ? goal - first : 0;
        if (r >= map.Size()) r = 0;
        const uint64_t p = StartBit(map, r);
        if (p == kNoBit) Damaged(COMMON_HERE, "group free count disagrees with its bitmap");
        if (first + p >= geo_.blocks_count) Damaged(COMMON_HERE, "free bit beyond the volume");
        map.Assign(p, true);
        --groups_[g].free_blocks;
        --geo_.free_blocks;
        changed_ = true;
        return first + p;
    }
    Raise(COMMON_HERE, Err::DiskFull, "no free block");
}

void Volume::FreeBlock(uint64_t block) {
    CheckWritable();
    CheckDataBlock(block, "freed block beyond the volume");
    const uint32_t g = uint32_t((block - geo_.first_data_block) / geo_.blocks_per_group);
    const uint64_t bit = (block - geo_.first_data_block) % geo_.blocks_per_group;
    LoadBitmap(g, false);
    Bitmap& map = state_[g].blocks;
    if (!map.Test(bit)) Damaged(COMMON_HERE, "freeing a free block");
    if (geo_.free_blocks >= geo_.blocks_count) Damaged(COMMON_HERE, "free block count full");
    map.Assign(bit, false);
    ++groups_[g].free_blocks;
    ++geo_.free_blocks;
    changed_ = true;
}

void Volume::CountSectors(Inode& inode, int64_t blocks) {
    const int64_t per_block = geo_.block_size / 512;
    const int64_t now = int64_t(inode.sectors) + blocks * per_block;
    if (now < 0) Damaged(COMMON_HERE, "allocated sectors below zero");
    if (now > int64_t(UINT32_MAX)) Raise(COMMON_HERE, Err::DiskFull, "file too large");
    inode.sectors = uint32_t(now);
}

uint64_t Volume::AllocateZeroed(Inode& inode, uint64_t goal) {
    CountSectors(inode, 1);  // checked before anything is taken
    CountSectors(inode, -1);
    const uint64_t b = AllocateBlock(goal);
    try {
        CachedBlock& c = cache_[b];
        c.data.assign(geo_.block_size, 0);  // new contents: nothing to read
        MarkChanged(c);
    } catch (...) {
        FreeBlock(b);
        throw;
    }
    CountSectors(inode, 1);
    return b;
}

uint64_t Volume::BlockForWrite(Inode& inode, uint64_t logical) {
    const BlockPath p = PathOf(logical, geo_.block_size / 4);
    // Goal: right after the previous block of the file, else the start of
    // the inode's group, so files stay contiguous and near their inode.
    uint64_t goal = 0;
    if (logical > 0) goal = MapBlock(inode, logical - 1);
    if (goal != 0)
        ++goal;
    else
        goal = uint64_t((inode.number - 1) / geo_.inodes_per_group) * geo_.blocks_per_group +
               geo_.first_data_block;
    uint64_t current = inode.block[p.slot[0]];
    if (current == 0) {
        current = AllocateZeroed(inode, goal);
        inode.block[p.slot[0]] = uint32_t(current);
    }
    for (uint32_t level = 1; level < p.depth; ++level) {
        CheckDataBlock(current, "indirect block beyond the volume");
        uint64_t next = GetLe32(ReadBlock(current) + 4 * p.slot[level]);
        if (next == 0) {
            next = AllocateZeroed(inode, current + 1);
            PutLe32(WritableBlock(current) + 4 * p.slot[level], uint32_t(next));
        }
        current = next;
    }
    CheckDataBlock(current, "data block beyond the volume");
    return current;
}

void Volume::WriteFile(Inode& inode, uint64_t offset, const void* buffer, uint64_t length,
                       uint64_t& done) {
    done = 0;
    CheckWritable();
    if (inode.Type() != kTypeRegular) Raise(COMMON_HERE, Err::OpenError, "not a regular file");
    if (length == 0) return;
    if (offset > UINT64_MAX - length) Raise(COMMON_HERE, Err::OpenError, "write beyond 2^64");
    PathOf((offset + length - 1) / geo_.block_size, geo_.block_size / 4);  // range first
    if (offset + length > 0x7FFFFFFFull && !(geo_.feature_ro_compat & kRoCompatLargeFile))
        Raise(COMMON_HERE, Err::ReadOnly, "large files not enabled on the volume");
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    const uint32_t bs = geo_.block_size;
    // Writing past the end: what lies beyond the old end in its last block
    // must read as zeros, whatever an earlier writer left there.
    if (offset > inode.size && inode.size % bs != 0) {
        const uint64_t last = MapBlock(inode, inode.size / bs);
        if (last != 0) std::memset(WritableBlock(last) + inode.size % bs, 0, bs - inode.size % bs);
    }
    try {
        while (done < length) {
            if (ChangedBudgetReached()) {
                // Between two blocks: the inode with what is written so far,
                // then everything, so that the disk agrees with itself.
                if (offset + done > inode.size) inode.size = offset + done;
                StoreInode(inode);
                Flush();
            }
            const uint64_t at = offset + done;
            const uint32_t within = uint32_t(at % bs);
            const uint64_t n = std::min<uint64_t>(length - done, bs - within);
            const uint64_t b = BlockForWrite(inode, at / bs);
            std::memcpy(WritableBlock(b) + within, in + done, n);
            done += n;
        }
    } catch (...) {
        if (offset + done > inode.size) inode.size = offset + done;
        StoreInode(inode);
        throw;
    }
    if (offset + length > inode.size) inode.size = offset + length;
    StoreInode(inode);
}

void Volume::FreeTree(Inode& inode, uint32_t& slot, uint32_t depth, uint64_t first, uint64_t keep) {
    // slot maps logical blocks [first, first + A^depth); those from keep on go.
    if (slot == 0) return;
    const uint64_t a = geo_.block_size / 4;
    uint64_t span = 1;
    for (uint32_t i = 0; i < depth; ++i) span *= a;
    if (first + span <= keep) return;
    CheckDataBlock(slot, "freed block beyond the volume");
    if (depth > 0) {
        const uint64_t child_span = span / a;
        for (uint64_t i = 0; i < a; ++i) {
            uint32_t entry = GetLe32(ReadBlock(slot) + 4 * i);
            if (entry == 0) continue;
            FreeTree(inode, entry, depth - 1, first + i * child_span, keep);
            if (entry == 0) PutLe32(WritableBlock(slot) + 4 * i, 0);
        }
        if (first < keep) return;  // still maps kept blocks
    }
    FreeBlock(slot);
    CountSectors(inode, -1);
    slot = 0;
}

void Volume::Truncate(Inode& inode, uint64_t keep) {
    const uint64_t a = geo_.block_size / 4;
    for (uint32_t i = 0; i < kDirectBlocks; ++i) FreeTree(inode, inode.block[i], 0, i, keep);
    FreeTree(inode, inode.block[12], 1, 12, keep);
    FreeTree(inode, inode.block[13], 2, 12 + a, keep);
    FreeTree(inode, inode.block[14], 3, 12 + a + a * a, keep);
}

void Volume::SetSize(Inode& inode, uint64_t size) {
    CheckWritable();
    if (inode.Type() != kTypeRegular) Raise(COMMON_HERE, Err::OpenError, "not a regular file");
    if (size > 0x7FFFFFFFull && !(geo_.feature_ro_compat & kRoCompatLargeFile))
        Raise(COMMON_HERE, Err::ReadOnly, "large files not enabled on the volume");
    const uint32_t bs = geo_.block_size;
    if (size > 0) PathOf((size - 1) / bs, bs / 4);
    if (size < inode.size) {
        Truncate(inode, (size + bs - 1) / bs);
    }
    // Zeros after the end in the last block, so a later growth shows none
    // of the old contents.
    if (size % bs != 0) {
        const uint64_t last = MapBlock(inode, size / bs);
        if (last != 0) {
            uint8_t* d = WritableBlock(last);
            std::memset(d + size % bs, 0, bs - size % bs);
        }
    }
    inode.size = size;
    StoreInode(inode);
}

void Volume::SetTimes(Inode& inode, int64_t modified, int64_t accessed, int64_t changed) {
    const int64_t values[3] = {modified, accessed, changed};
    uint32_t seconds[3];
    for (int i = 0; i < 3; ++i) {
        if (values[i] < 0 || values[i] / 1000 > int64_t(UINT32_MAX))
            Raise(COMMON_HERE, Err::OpenError, "time outside the volume's range");
        seconds[i] = uint32_t(values[i] / 1000);
    }
    inode.mtime = seconds[0];
    inode.atime = seconds[1];
    inode.ctime = seconds[2];
    StoreInode(inode);
}

void Volume::StoreInode(const Inode& i) {
    CheckWritable();
    uint32_t within = 0;
    const uint64_t block = InodeRecordBlock(i.number, within);
    if (i.Type() != kTypeRegular && i.size > UINT32_MAX)
        Raise(COMMON_HERE, Err::OpenError, "size does not fit");
    uint8_t* r = WritableBlock(block) + within;
    PutLe16(r + 0, i.mode);
    PutLe16(r + 2, uint16_t(i.uid));
    PutLe32(r + 4, uint32_t(i.size));
    PutLe32(r + 8, i.atime);
    PutLe32(r + 12, i.ctime);
    PutLe32(r + 16, i.mtime);
    PutLe32(r + 20, i.dtime);
    PutLe16(r + 24, uint16_t(i.gid));
    PutLe16(r + 26, i.links);
    PutLe32(r + 28, i.sectors);
    PutLe32(r + 32, i.flags);
    for (int k = 0; k < 15; ++k) PutLe32(r + 40 + 4 * k, i.block[k]);
    PutLe32(r + 104, i.file_acl);
    if (i.Type() == kTypeRegular) PutLe32(r + 108, uint32_t(i.size >> 32));
    PutLe16(r + 120, uint16_t(i.uid >> 16));
    PutLe16(r + 122, uint16_t(i.gid >> 16));
}

uint32_t Volume::ChooseFileGroup(uint32_t parent) {
    const uint32_t n = geo_.group_count;
    const uint32_t pg = (parent - 1) / geo_.inodes_per_group;
    auto roomy = [&](uint32_t g) { return groups_[g].free_blocks && groups_[g].free_inodes; };
    if (roomy(pg)) return pg;
    uint32_t h = uint32_t((uint64_t(pg) + parent) % n);
    for (uint32_t step = 1; step < n; step *= 2) {
        h = uint32_t((uint64_t(h) + step) % n);
        if (roomy(h)) return h;
        if (step > n / 2) break;  // the next doubling would pass n
    }
    for (uint32_t k = 1; k <= n; ++k) {
        const uint32_t g = (pg + k) % n;
        if (groups_[g].free_inodes) return g;
    }
    return 0xFFFFFFFF;
}

uint32_t Volume::ChooseDirectoryGroup(uint32_t parent, uint32_t random_start) {
    const uint32_t n = geo_.group_count;
    const uint32_t ipg = geo_.inodes_per_group, bpg = geo_.blocks_per_group;
    const uint32_t fi = geo_.free_inodes / n, fb = geo_.free_blocks / n;
    uint64_t dirs = 0;
    for (const GroupDescriptor& d : groups_) dirs += d.used_dirs;
    if (dirs == 0) dirs = 1;
    uint32_t start = (parent - 1) / ipg;
    const Inode p = ReadInode(parent);
    if (parent == kRootInode || (p.flags & 0x20000)) {
        start = random_start % n;
        uint32_t best = 0xFFFFFFFF;
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t g = (start + k) % n;
            const GroupDescriptor& d = groups_[g];
            if (d.free_inodes == 0 || d.free_inodes < fi || d.free_blocks < fb) continue;
            if (d.used_dirs >= ipg) continue;
            if (best == 0xFFFFFFFF || d.used_dirs < groups_[best].used_dirs) best = g;
        }
        if (best != 0xFFFFFFFF) return best;
    } else {
        const uint64_t used = uint64_t(geo_.blocks_count) - geo_.free_blocks;
        const uint64_t per_dir = used / dirs;
        const uint64_t most_dirs = dirs / n + ipg / 16;
        const uint32_t least_inodes = fi - ipg / 4;  // wraps on purpose: then none qualifies
        const uint32_t least_blocks = fb - bpg / 4;
        uint64_t max_debt = bpg / std::max<uint64_t>(per_dir, 256);
        if (max_debt * 64 > ipg) max_debt = ipg / 64;
        max_debt = std::clamp<uint64_t>(max_debt, 1, 255);
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t g = (start + k) % n;
            const GroupDescriptor& d = groups_[g];
            if (d.free_inodes != 0 && d.used_dirs < most_dirs && d.free_inodes >= least_inodes &&
                d.free_blocks >= least_blocks && state_[g].directory_debt < max_debt)
                return g;
        }
    }
    for (uint32_t threshold : {fi, 0u}) {
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t g = (start + k) % n;
            if (groups_[g].free_inodes != 0 && groups_[g].free_inodes >= threshold) return g;
        }
        if (fi == 0) break;
    }
    return 0xFFFFFFFF;
}

Inode Volume::AllocateInode(uint32_t parent, uint16_t mode, uint16_t links) {
    CheckWritable();
    if (parent == 0 || parent > geo_.inodes_count) Corrupt(COMMON_HERE, "parent out of range");
    const bool directory = (mode & kTypeMask) == kTypeDirectory;
    uint32_t random = 0;
    if (directory) Processor::RandomBytes(&random, sizeof random);
    uint32_t g = directory ? ChooseDirectoryGroup(parent, random) : ChooseFileGroup(parent);
    if (g == 0xFFFFFFFF) Raise(COMMON_HERE, Err::DiskFull, "no free inode");
    const Inode parent_inode = ReadInode(parent);
    const uint32_t parent_flags = parent_inode.flags;
    for (uint32_t k = 0; k < geo_.group_count; ++k, g = (g + 1) % geo_.group_count) {
        if (groups_[g].free_inodes == 0) continue;
        LoadBitmap(g, true);
        Bitmap& map = state_[g].inodes;
        uint64_t bit = map.FindClear(0, 0, map.Size());
        // Numbers below the first ordinary inode are the volume's own.
        while (bit < map.Size() && uint64_t(g) * geo_.inodes_per_group + bit + 1 < geo_.first_ino)
            bit = map.FindClear(bit + 1, 0, map.Size());
        if (bit == kNoBit || bit >= map.Size()) continue;
        const uint64_t number = uint64_t(g) * geo_.inodes_per_group + bit + 1;
        if (number > geo_.inodes_count) continue;
        if (geo_.free_inodes == 0) Damaged(COMMON_HERE, "free inode count is zero");
        uint32_t within = 0;
        const uint64_t block = InodeRecordBlock(uint32_t(number), within);
        // A record that still has links belongs to a live file whose bit
        // the bitmap lost: clearing it would destroy that file.
        if (Processor::Bytes::GetLe16(ReadBlock(block) + within + 26) != 0)
            Damaged(COMMON_HERE, "free inode in the bitmap still has links");
        // The whole record, so that nothing of an earlier file (extra
        // fields, in-inode attributes) carries over.
        std::memset(WritableBlock(block) + within, 0, geo_.inode_size);
        map.Assign(bit, true);
        --groups_[g].free_inodes;
        --geo_.free_inodes;
        uint8_t& debt = state_[g].directory_debt;
        if (directory) {
            ++groups_[g].used_dirs;
            if (debt < 255) ++debt;
        } else if (debt > 0) {
            --debt;
        }
        Inode i;
        i.number = uint32_t(number);
        i.mode = mode;
        i.links = links;
        // Owner and group of the parent, in the 16 bits of the old fields.
        i.uid = parent_inode.uid & 0xFFFF;
        i.gid = parent_inode.gid & 0xFFFF;
        // The parent's flags carry over, but not its index, and append-only
        // or immutable marks not to links, nor folder-sync to non-folders.
        i.flags = parent_flags & ~uint32_t(0x1000);
        if ((mode & kTypeMask) == kTypeSymlink) i.flags &= ~uint32_t(0x30);
        if (!directory) i.flags &= ~uint32_t(0x10000);
        if (geo_.inode_size > 128) PutLe16(WritableBlock(block) + within + 128, 32);
        StoreInode(i);
        return i;
    }
    Raise(COMMON_HERE, Err::DiskFull, "no free inode");
}

void Volume::FreeInode(Inode& inode) {
    CheckWritable();
    if (inode.links != 0) Corrupt(COMMON_HERE, "inode still linked");
    const uint32_t g = (inode.number - 1) / geo_.inodes_per_group;
    LoadBitmap(g, true);
    Bitmap& map = state_[g].inodes;
    const uint64_t bit = (inode.number - 1) % geo_.inodes_per_group;
    if (!map.Test(bit)) Damaged(COMMON_HERE, "freeing a free inode");
    // A fast link keeps its target in the block pointers: its only counted
    // block may be its attribute block, and its "pointers" are text.
    const uint32_t attribute_sectors = inode.file_acl ? geo_.block_size / 512 : 0;
    const bool fast_link = inode.Type() == kTypeSymlink && inode.sectors == attribute_sectors;
    if (inode.Type() == kTypeRegular || inode.Type() == kTypeDirectory ||
        (inode.Type() == kTypeSymlink && !fast_link))
        Truncate(inode, 0);
    ReleaseAttributeBlock(inode);
    // With its blocks and attribute block gone, what the inode still counts
    // as allocated is damage (one block's worth is tolerated).
    if (inode.sectors != 0 && inode.sectors != geo_.block_size / 512)
        Damaged(COMMON_HERE, "allocated sectors left after freeing an inode");
    inode.size = 0;
    if (inode.Type() == kTypeDirectory && groups_[g].used_dirs > 0) --groups_[g].used_dirs;
    // The deletion time is now: a small value here would read as a link
    // of the orphan list to e2fsck and the kernel.
    inode.dtime = std::max<uint32_t>(uint32_t(::time(nullptr)), geo_.inodes_count + 1);
    StoreInode(inode);
    map.Assign(bit, false);
    ++groups_[g].free_inodes;
    ++geo_.free_inodes;
}

void Volume::Flush() {
    if (!changed_) return;
    if (broken_) Corrupt(COMMON_HERE, "volume structures failed a check; nothing written");
    CheckWritable();
    struct Flushing {
        bool& on;
        explicit Flushing(bool& f) : on(f) { on = true; }
        ~Flushing() { on = false; }
    } flushing(flushing_);
    CheckNotKernelMounted();
    const uint32_t per_block = geo_.block_size / 32;
    for (uint32_t g = 0; g < geo_.group_count; ++g) {
        GroupState& st = state_[g];
        const GroupDescriptor& d = groups_[g];
        if (st.loaded_blocks) {
            uint8_t* b = WritableBlock(d.block_bitmap);
            std::memcpy(b, st.blocks.Data(), geo_.blocks_per_group / 8);
        }
        if (st.loaded_inodes) {
            uint8_t* b = WritableBlock(d.inode_bitmap);
            std::memcpy(b, st.inodes.Data(), geo_.inodes_per_group / 8);
        }
        uint8_t* e = WritableBlock(geo_.descriptor_block + g / per_block) + 32 * (g % per_block);
        PutLe16(e + 12, d.free_blocks);
        PutLe16(e + 14, d.free_inodes);
        PutLe16(e + 16, d.used_dirs);
    }
    PutLe32(super_ + 12, geo_.free_blocks);
    PutLe32(super_ + 16, geo_.free_inodes);
    std::memcpy(
        WritableBlock(kSuperblockOffset / geo_.block_size) + kSuperblockOffset % geo_.block_size,
        super_, kSuperblockSize);
    const uint64_t per = geo_.block_size / sector_size_;
    for (auto& [block, c] : cache_) {
        if (!c.dirty) continue;
        Common::Error e = disk_->Write(first_sector_ + block * per, c.data.data(), per);
        if (e) {
            Common::Error r(COMMON_HERE, Err::WriteError, "volume block not written");
            r.Chain(e);
            throw r;
        }
        c.dirty = false;
        --changed_blocks_;
    }
    changed_ = false;
}

}  // namespace ext2

// The builders of a new JFS aggregate: superblocks, the aggregate inode
// maps and tables, the fileset's first inode extent and inode map, the
// block map and the inline log, in the standard layout that the target
// plan computed.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

#include "processor/byte_order.h"
#include "processor/random.h"
#include "resizer/jfs/jfs_format.h"
#include "resizer/jfs/jfs_processor.h"
#include "resizer/sector_buffer.h"

namespace resizer {

using namespace Jfs;
using Processor::Bytes::PutLe16;
using Processor::Bytes::PutLe32;
using Processor::Bytes::PutLe64;

namespace {

uint32_t Log2(uint64_t v) {
    return uint32_t(JFSProcessor::Log2Exact(v));
}

}  // namespace

// Offset and length are in bytes and must both be multiples of the sector size, or an internal
// error is raised. The data is copied into a SectorBuffer first, so callers can pass plain
// vectors.
void JFSProcessor::WriteBytes(uint64_t offset, uint64_t bytes, const uint8_t* data) {
    const uint32_t s = sectorSize_;
    if (offset % s != 0 || bytes % s != 0)
        RaiseInternal(COMMON_HERE, "Internal error: unaligned JFS metadata write");
    SectorBuffer buffer(size_t(bytes), s);
    std::memcpy(buffer.Data(), data, size_t(bytes));
    WriteSectors(offset / s, bytes / s, buffer.Data());
}

// Fills one 512-byte inode in a 16 KiB extent held in memory; the caller writes the extent out.
// The slot is number % 32, so inode 16 lands at byte 0x2000 of it. data, extent_at and size are in
// bytes and are turned into blocks here.
void JFSProcessor::MakeInode(uint8_t* extent, uint32_t fileset, uint32_t number, uint64_t data,
                             uint64_t extent_at, uint64_t size, uint32_t mode, uint32_t kind,
                             uint32_t stamp) const {
    const uint64_t b = BlockSize();
    uint8_t* in = extent + (number % 32) * 512;
    std::memset(in, 0, 512);
    PutLe32(in + kDiInostamp, stamp);
    PutLe32(in + kDiFileset, fileset);
    PutLe32(in + kDiNumber, number);
    PutLe32(in + kDiGen, 1);
    PutPxd(in + kDiIxpxd, kInodeExtentBytes / b, extent_at / b);
    PutLe64(in + kDiSize, size);
    // Rounds down, so the root directory's 256 inline bytes count as 0 blocks.
    PutLe64(in + kDiNblocks, size / b);
    PutLe32(in + kDiNlink, 1);
    PutLe32(in + kDiMode, mode);
    PutLe32(in + 120, 2);
    const uint32_t now = uint32_t(std::time(nullptr));
    for (const uint32_t at : {56u, 64u, 72u, 80u}) PutLe32(in + at, now);
    uint8_t* root = in + kDiXtree;
    switch (kind) {
        case 0:
            root[16] = 0x40;
            PutLe32(root + 24, 256);
            break;
        case 1:
        case 2:
            root[kXtFlag] = 0x83;
            // Entries are numbered in 16-byte units from the root's start and the header takes the
            // first two, so 3 means one entry, the extent written below. An empty root in case 3
            // has 2.
            PutLe16(root + kXtNextIndex, 3);
            PutLe16(root + 20, kRootEntries);
            PutPxd(root + kXtEntries + 8, size / b, data / b);
            break;
        case 3:
            root[kXtFlag] = 0x83;
            PutLe16(root + kXtNextIndex, 2);
            PutLe16(root + 20, kRootEntries);
            break;
        default:
            Fail(COMMON_HERE, "unrecognized inode data type");
    }
    if (fileset == 1 && (number == 1 || number == 16)) in[132] = 1;
    // The root directory gets a directory root in place of the xtree root, so this must come after
    // the switch. Its nine 32-byte slots are the header and eight free ones, chained 1, 2 and so
    // on to 8, where 0xFF ends the list. The header holds the free count 8, the list head 1 and
    // the parent, inode 2 itself.
    if (fileset == 16 && number == 2) {
        PutLe32(in + kDiNlink, 2);
        std::memset(root, 0, 288);
        root[16] = 0x83;
        root[17] = 0;
        root[18] = 8;
        root[19] = 1;
        PutLe32(root + 20, 2);
        for (uint32_t k = 1; k <= 8; ++k) {
            root[k * 32] = uint8_t(k == 8 ? 0xFF : k + 1);
            root[k * 32 + 1] = 1;
        }
    }
}

// Writes a two-page inode map: a control page, then one allocation group page that describes a
// single extent of 32 inodes. used is the number of inodes taken in that extent and must agree
// with the bits set in the map word below.
void JFSProcessor::WriteInodeMap(uint32_t fileset, uint64_t map_at, uint64_t extent_at,
                                 uint32_t used) {
    const uint64_t b = BlockSize();
    std::vector<uint8_t> page(kPage, 0);
    PutLe32(&page[0], 0xFFFFFFFF);
    PutLe32(&page[4], 1);
    PutLe32(&page[8], 32);
    PutLe32(&page[12], 32 - used);
    PutLe32(&page[16], uint32_t(kInodeExtentBytes / b));
    PutLe32(&page[20], Log2(kInodeExtentBytes / b));
    // The control page has room for 128 groups, 16 bytes each from byte 2048 to its end. The group
    // that holds the extent gets list heads of 0, the one IAG; the others get 0xFFFFFFFF, an empty
    // list.
    const uint64_t group = extent_at / b / agSize_;
    if (group >= 128) Fail(COMMON_HERE, "inode table location invalid");
    for (uint32_t g = 0; g < 128; ++g) {
        uint8_t* ag = &page[2048 + 16 * g];
        const bool here = g == group;
        PutLe32(ag, here ? 0 : 0xFFFFFFFF);
        PutLe32(ag + 4, here ? 0 : 0xFFFFFFFF);
        PutLe32(ag + 8, here ? 32 : 0);
        PutLe32(ag + 12, here ? 32 - used : 0);
    }
    WriteBytes(map_at, kPage, page.data());
    std::fill(page.begin(), page.end(), 0);
    PutLe64(&page[kIagAgStart], extent_at / b / agSize_ * agSize_);
    for (const uint32_t at :
         {kIagInoFreeFwd, kIagInoFreeBack, kIagExtFreeFwd, kIagExtFreeBack, kIagFree})
        PutLe32(&page[at], 0xFFFFFFFF);
    PutLe32(&page[kIagFreeInos], 32 - used);
    PutLe32(&page[kIagFreeExts], 127);
    // The first inode is the top bit. 0xF8008000 marks inodes 0 to 4 and 16, the six the aggregate
    // callers pass as used; 0xF0000000 marks 0 to 3, the fileset's four.
    const uint32_t word = fileset == 1 ? 0xF8008000 : 0xF0000000;
    PutLe32(&page[kIagWmap], word);
    PutLe32(&page[kIagPmap], word);
    PutPxd(&page[kIagInoExt], kInodeExtentBytes / b, extent_at / b);
    // Extent 0 is backed with inodes free; the other 127 are not backed.
    SetMapBit(&page[kIagExtSmap], 0, true);
    for (uint32_t j = 1; j < 128; ++j) SetMapBit(&page[kIagInoSmap], j, true);
    WriteBytes(map_at + kPage, kPage, page.data());
    ReportProgress();
}

// Writes the aggregate inode map and table twice: at fixed places near the volume's start, and in
// the 0x6000 bytes just below the fileset's inode extent. BuildSuperblock records the second pair
// with the same offsets, so the two must change together.
void JFSProcessor::WriteAggregateInodeTables(uint32_t stamp, const MapInode* map_inode) {
    const uint64_t m = uint64_t(filesetInodeBlock_) * BlockSize();
    WriteInodeMap(1, kAggregateInodeMapAt, 0xB000, 6);
    WriteInodeMap(1, m - 0x6000, m - 0x4000, 6);
    const uint64_t map_pages = BlockMapPages();
    std::vector<uint8_t> extent(kInodeExtentBytes, 0);
    for (const bool secondary : {false, true}) {
        const uint64_t at = secondary ? m - 0x4000 : 0xB000;
        const uint64_t map_at = secondary ? m - 0x6000 : kAggregateInodeMapAt;
        MakeInode(extent.data(), 1, 1, map_at, at, 0x2000, 0x18000, 1, stamp);
        MakeInode(extent.data(), 1, 2, kBlockMapFileAt, at, map_pages * kPage, 0x18000, 1, stamp);
        MakeInode(extent.data(), 1, 3, 0, at, 0, 0x18000, 3, stamp);
        MakeInode(extent.data(), 1, 4, 0, at, 0, 0x38000, 3, stamp);
        // Inode 16 describes the fileset's inode map, the two pages Format puts right after the
        // fileset's 16 KiB inode extent.
        MakeInode(extent.data(), 1, 16, m + 0x4000, at, 0x2000, 0x18000, 1, stamp);
        // With map_inode given, inode 16 takes its size, block count, mode bits and xtree root
        // from there instead of the fresh two-page map. This is repeated on each pass because
        // MakeInode clears the slot.
        if (map_inode) {
            uint8_t* in = extent.data() + 16 * 512;
            PutLe64(in + kDiSize, map_inode->size);
            PutLe64(in + kDiNblocks, map_inode->blocks);
            PutLe32(in + kDiMode, 0x18000 | map_inode->modeBits);
            std::memcpy(in + kDiXtree, map_inode->root, sizeof map_inode->root);
        }
        // Offset kDiNlink from the extent's start is inode 0, which no MakeInode call here fills
        // though the map counts it as used.
        PutLe32(&extent[kDiNlink], 1);
        WriteBytes(at, kInodeExtentBytes, extent.data());
    }
    ReportProgress();
}

// Four leading pages (control page and the first page of each tree level), one dmap per 8192
// blocks, a further control page per 2^23 blocks, and one more. For 4096 blocks that is 5 + 1 + 0
// = 6, with the only dmap at page 4.
uint64_t JFSProcessor::BlockMapPages() const {
    return 5 + (blockCount_ + 8191) / 8192 + ((blockCount_ + 8191) >> 23);
}

// The log length in 4 KiB pages, rounded down to a multiple of 4: 1027 blocks of 4 KiB give 1024
// pages.
uint32_t JFSProcessor::LogPagesFor() const {
    return uint32_t(uint64_t(logLength_) * sectorsPerBlock_ / pageSectors_ / 4 * 4);
}

// Writes the log superblock to page 1 and the log pages from 2 on; page 0 is left alone. The new
// log id is returned in uuid (16 bytes) for the volume's superblock. The page numbering needs more
// than three pages, and Format refuses fewer than 8.
void JFSProcessor::FormatLog(uint8_t* uuid) {
    const uint32_t n = LogPagesFor();
    const uint64_t b = BlockSize();
    const uint64_t log_at = uint64_t(logAddress_) * b;
    std::vector<uint8_t> page(kPage, 0);
    PutLe32(&page[0], kLogMagic);
    PutLe32(&page[4], 1);
    PutLe32(&page[12], n);
    PutLe32(&page[16], uint32_t(b));
    PutLe32(&page[20], Log2(b));
    PutLe32(&page[24], 0x900);
    // The log is marked as already redone, so there is nothing to replay. The end address set
    // next, 0x202C, is 2 * 4096 + 44: just past the one record in page 2.
    PutLe32(&page[28], kLogRedone);
    PutLe32(&page[32], 0x202C);
    Processor::RandomBytes(uuid, 16);
    std::memcpy(&page[36], uuid, 16);
    std::memcpy(&page[52], label_, 16);
    WriteBytes(log_at + kPage, kPage, page.data());
    std::fill(page.begin(), page.end(), 0);
    // Header and trailer of a log page carry the same page number and end-of-record offset, so
    // both are written together.
    auto mark = [&](uint32_t number, uint16_t eor) {
        for (const uint32_t at : {0u, kLogTrailer}) {
            PutLe32(&page[at], number);
            PutLe16(&page[at + 6], eor);
        }
    };
    // Page 2 gets the highest number and the pages after it count up from 0, which makes page 2
    // the newest. With 1024 pages, page 2 is 1021, page 3 is 0 and page 1023 is 1020. The offset
    // 44 is the 8-byte header plus one 36-byte record.
    mark(n - 3, 44);
    PutLe16(&page[8 + 8], kLogSyncPoint);
    WriteBytes(log_at + 2 * kPage, kPage, page.data());
    // The same buffer serves the empty pages, so the sync point record has to go first.
    std::fill(page.begin() + 8, page.begin() + 44, 0);
    const uint32_t every = std::max<uint32_t>(1, n / 32);
    for (uint32_t i = 3; i < n; ++i) {
        mark(i - 3, kLogHeader);
        WriteBytes(log_at + uint64_t(i) * kPage, kPage, page.data());
        if (i % every == 0) ReportProgress();
    }
    ReportProgress();
}

// Builds one control page and, by recursion, everything below it, and returns the log2 of the
// largest free buddy. A leaf stands for 2^13 blocks at level 0 and 2^23 at level 1. counter is the
// next page of the map: a parent takes its page before its children, which gives the order that
// BuildBlockMap's page index assumes. The dmaps' bits and free counts must be filled in already.
int8_t JFSProcessor::BuildControlPages(std::vector<uint8_t>& map, uint32_t level, uint64_t first,
                                       uint64_t count, uint64_t& counter) const {
    uint8_t* page = &map[size_t(counter++) * kPage];
    const int32_t budmin = int32_t(13 + 10 * level);
    PutLe32(page, 1024);
    PutLe32(page + 4, 10);
    PutLe32(page + 8, 341);
    PutLe32(page + 12, 5);
    page[16] = uint8_t(budmin);
    int8_t* tree = reinterpret_cast<int8_t*>(page + 17);
    const uint64_t span = 1ull << budmin;
    for (uint32_t i = 0; i < 1024; ++i) {
        const uint64_t child = first + i * span;
        if (child >= first + count) {
            // A child wholly past the end of the volume has nothing free, hence -1.
            tree[341 + i] = -1;
            continue;
        }
        const uint64_t blocks = std::min(span, first + count - child);
        if (level > 0) {
            tree[341 + i] = BuildControlPages(map, level - 1, child, blocks, counter);
            continue;
        }
        uint8_t* dmap = &map[size_t(counter++) * kPage];
        // Blocks past the end of the volume are marked as taken, and the free count, set as if the
        // dmap were full, drops by as many. With 10000 blocks the second dmap keeps 1808 and marks
        // 6384. This must precede the leaves, which are read from these bits.
        if (blocks < 8192) {
            for (uint32_t bit = uint32_t(blocks); bit < 8192; ++bit) {
                SetMapBit(dmap + kDmapWmap, bit, true);
                SetMapBit(dmap + kDmapPmap, bit, true);
            }
            PutLe32(dmap, uint32_t(blocks));
            PutLe32(dmap + kDmapNfree,
                    Processor::Bytes::GetLe32(dmap + kDmapNfree) - (8192 - uint32_t(blocks)));
        }
        PutLe64(dmap + kDmapStart, child);
        PutLe32(dmap + kDmapTree, 256);
        PutLe32(dmap + kDmapTree + 4, 8);
        PutLe32(dmap + kDmapTree + 8, 85);
        PutLe32(dmap + kDmapTree + 12, 4);
        dmap[kDmapTree + 16] = 5;
        int8_t* leaves = reinterpret_cast<int8_t*>(dmap + kDmapTree + 17);
        for (uint32_t w = 0; w < 256; ++w)
            leaves[85 + w] = WordBuddy(Processor::Bytes::GetLe32(dmap + kDmapWmap + 4 * w));
        // An entirely free dmap gives 5 + 8 = 13, the level 0 budmin, so its leaf can join with
        // its neighbours.
        tree[341 + i] = BuildTree(leaves, 85, 256, 8, 5);
    }
    return BuildTree(tree, 341, 1024, 10, budmin);
}

// Builds the whole block map file in memory in two passes: first the dmap bits and the counts,
// then the control page and the trees over them. Without in_use, the blocks below metadataEnd_
// count as used; a bitmap shorter than the volume is an internal error.
void JFSProcessor::BuildBlockMap(std::vector<uint8_t>& map, const Bitmap* in_use) const {
    const uint64_t n = blockCount_, dmaps = (n + 8191) / 8192;
    if (in_use && in_use->Size() < n)
        RaiseInternal(COMMON_HERE, "Internal error: JFS block map from a short bitmap");
    auto is_used = [&](uint64_t block) {
        return in_use ? in_use->Test(block) : block < metadataEnd_;
    };
    map.assign(size_t(BlockMapPages()) * kPage, 0);
    // Every dmap covers 8192 blocks; the last one's tail is marked by the
    // control pages.
    const uint64_t ags = (n + agSize_ - 1) / agSize_;
    std::vector<uint64_t> group_used(size_t(ags), 0);
    uint64_t used = 0, last_used = 0;
    for (uint64_t j = 0; j < dmaps; ++j) {
        // Skips the control pages between the dmaps: dmap 0 is page 4, dmap 1023 is page 1027, and
        // dmap 1024 is page 1029 because its level 0 page takes 1028.
        uint8_t* dmap = &map[size_t(4 + j + (j >> 10) + (j >> 20)) * kPage];
        const uint64_t start = j * 8192;
        uint32_t taken = 0;
        for (uint32_t bit = 0; bit < 8192 && start + bit < n; ++bit) {
            if (!is_used(start + bit)) continue;
            SetMapBit(dmap + kDmapWmap, bit, true);
            SetMapBit(dmap + kDmapPmap, bit, true);
            ++taken;
            ++group_used[size_t((start + bit) / agSize_)];
            last_used = start + bit;
        }
        used += taken;
        PutLe32(dmap, 8192);
        PutLe32(dmap + kDmapNfree, 8192 - taken);
    }
    // BuildBmapControl.
    uint8_t* control = map.data();
    const uint32_t maxlevel = n > (1ull << 23) ? 1 : 0;
    PutLe64(control, n);
    PutLe64(control + 8, n - used);
    PutLe32(control + 16, Log2(kPage / BlockSize()));
    PutLe32(control + 20, uint32_t(ags));
    PutLe32(control + 24, maxlevel);
    PutLe32(control + 28, uint32_t(last_used / agSize_));
    PutLe32(control + 32, 0);
    const uint32_t aglevel = agSize_ > (1u << 23) ? 1 : 0;
    // The log2 of the leaves one group spans at its level; agSize_ must be a power of two of at
    // least 8192. A group of 65536 blocks spans 8 leaves, so l is 3: two nodes (width) one level
    // above the leaves (height), the first at index 1 + 4 + 16 + 64 = 85.
    const uint32_t l = Log2(agSize_) - 13 - 10 * aglevel;
    const uint32_t height = l >> 1;
    PutLe32(control + 36, aglevel);
    PutLe32(control + 40, height);
    PutLe32(control + 44, 1u << (l & 1));
    uint32_t start = 0;
    for (uint32_t i = 5 - height, k = 1; i > 0; --i, k <<= 2) start += k;
    PutLe32(control + 48, start);
    PutLe32(control + 52, Log2(agSize_));
    // The free counts fill bytes 56 to 1079, room for 128 groups, so agSize_ must be large enough
    // to keep to that. The last group may be shorter than the rest.
    for (uint64_t g = 0; g < ags; ++g) {
        const uint64_t size = g + 1 == ags ? n - g * agSize_ : agSize_;
        PutLe64(control + 56 + 8 * g, size - group_used[size_t(g)]);
    }
    PutLe64(control + 1080, agSize_);
    // The top page is page 2 when a level 1 page exists and page 3 otherwise, so the first dmap is
    // page 4 either way.
    uint64_t counter = 3 - maxlevel;
    control[1088] = uint8_t(BuildControlPages(map, maxlevel, 0, n, counter));
}

void JFSProcessor::BuildSuperblock(uint8_t* sb, uint32_t stamp, const uint8_t* log_uuid) const {
    const uint64_t b = BlockSize();
    std::memset(sb, 0, kPage);
    std::memcpy(sb, "JFS1", 4);
    PutLe32(sb + 4, 1);
    // The volume's size is stored in sectors, not in blocks.
    PutLe64(sb + 8, uint64_t(sectorsPerBlock_) * blockCount_);
    PutLe32(sb + 16, uint32_t(b));
    PutLe16(sb + 20, uint16_t(Log2(b)));
    PutLe16(sb + 22, uint16_t(Log2(sectorsPerBlock_)));
    PutLe32(sb + 24, sectorSize_);
    PutLe16(sb + 28, uint16_t(Log2(sectorSize_)));
    PutLe32(sb + 32, agSize_);
    PutLe32(sb + 36, 0x10200900);
    // State 0 carries neither the mounted nor the dirty bit.
    PutLe32(sb + 40, 0);
    PutPxd(sb + 48, kInodeExtentBytes / b, filesetInodeBlock_ - kInodeExtentBytes / b);
    PutPxd(sb + 56, 0x2000 / b, filesetInodeBlock_ - 0x6000 / b);
    PutPxd(sb + 72, logLength_, logAddress_);
    PutPxd(sb + 80, fsckLength_, fsckAddress_);
    PutLe32(sb + 88, stamp);
    PutLe32(sb + 96, uint32_t(0x32000 / b));
    std::memcpy(sb + 101, label_, 11);
    std::memcpy(sb + 136, volumeId_, 16);
    std::memcpy(sb + 152, label_, 16);
    // The same id that FormatLog wrote into the log superblock, which ties the volume to its log.
    std::memcpy(sb + 168, log_uuid, 16);
}

// Writes a new aggregate from a layout computed beforehand. It raises FormatImpossible if the
// metadata leaves no block for data, or the log is missing or under 8 pages.
void JFSProcessor::Format() {
    const uint64_t b = BlockSize();
    if (uint64_t(metadataEnd_) * b < 0x22000 || metadataEnd_ >= blockCount_ || logLength_ == 0)
        Raise(COMMON_HERE, Err::FormatImpossible);
    const uint32_t log_pages = LogPagesFor();
    if (log_pages < 8) Raise(COMMON_HERE, Err::FormatImpossible);
    // A JFS boot area already there is kept, and left out of the count.
    SectorBuffer first(sectorSize_, sectorSize_);
    ReadSectors(0, 1, first.Data());
    const bool keep_boot = std::memcmp(first.Data() + 36, "JFS     ", 8) == 0;
    // The log is counted apart from the metadata, less its page 0, which FormatLog does not write.
    StartProgress(uint64_t(metadataEnd_) * sectorsPerBlock_ +
                  uint64_t(pageSectors_) * (log_pages - 1) -
                  (keep_boot ? 0x8000 / sectorSize_ : 0));
    uint8_t log_uuid[16];
    FormatLog(log_uuid);
    if (!keep_boot) {
        const std::vector<uint8_t> zero(0x8000, 0);
        WriteBytes(0, zero.size(), zero.data());
    }
    // One stamp goes into every inode and both superblocks.
    const uint32_t stamp = uint32_t(std::time(nullptr));
    superTime_ = stamp;
    WriteAggregateInodeTables(stamp);
    const uint64_t m = uint64_t(filesetInodeBlock_) * b;
    std::vector<uint8_t> extent(kInodeExtentBytes, 0);
    MakeInode(extent.data(), 16, 0, 0, m, 0, 0x18000, 3, stamp);
    MakeInode(extent.data(), 16, 1, 0, m, 0, 0x18000, 3, stamp);
    // The fileset's root directory: 0x41ED in the mode is a directory with permissions 0755.
    MakeInode(extent.data(), 16, 2, 0, m, 256, 0x141ED, 3, stamp);
    MakeInode(extent.data(), 16, 3, 0, m, 0, 0x18000, 3, stamp);
    WriteBytes(m, kInodeExtentBytes, extent.data());
    WriteInodeMap(16, m + 0x4000, m, 4);
    std::vector<uint8_t> map;
    BuildBlockMap(map);
    WriteBytes(kBlockMapFileAt, map.size(), map.data());
    // The volume id must be drawn before BuildSuperblock copies it.
    Processor::RandomBytes(volumeId_, 16);
    std::vector<uint8_t> sb(kPage);
    BuildSuperblock(sb.data(), stamp, log_uuid);
    // Both superblocks are identical and are written last, after the structures they point to.
    WriteBytes(kSuperblockAt, kPage, sb.data());
    WriteBytes(kSecondSuperblockAt, kPage, sb.data());
    ReportProgress();
    CheckCopiedCount();
}

}  // namespace resizer

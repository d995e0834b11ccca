#include "resizer/jfs/jfs_processor.h"

#include <algorithm>
#include <cstring>

#include "processor/byte_order.h"
#include "resizer/processor_factory.h"
#include "resizer/sector_buffer.h"

namespace resizer {

using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;
using Processor::Bytes::GetLe64;

namespace {

constexpr uint64_t kSuperblockAt = 0x8000;
constexpr uint64_t kSecondSuperblockAt = 0xF000;
constexpr uint64_t kAggregateInodeMapAt = 0x9000;
constexpr uint64_t kBlockMapInodeAt = 0xB400;
constexpr uint64_t kInodeMapInodeAt = 0xD000;
constexpr uint64_t kBlockMapFileAt = 0x10000;
constexpr uint32_t kPage = 4096;
constexpr uint32_t kInodeExtentBytes = 0x4000;

// Dinode fields.
constexpr uint32_t kDiFileset = 4, kDiGen = 12, kDiNblocks = 32, kDiNlink = 40, kDiMode = 52;
constexpr uint32_t kDiSize = 24, kDiXtree = 224;
// Xtree header fields (from the node) and flags.
constexpr uint32_t kXtFlag = 16, kXtNextIndex = 18, kXtEntries = 32, kXadSize = 16;
constexpr uint8_t kBtRoot = 1, kBtLeaf = 2, kBtInternal = 4;
// A root's header and entries: the inode's 288 bytes from 224 hold 18.
constexpr uint32_t kRootEntries = 18, kPageEntries = 256;

// The JFS messages outside the shared records.
[[noreturn]] void Fail(uint64_t where, const char* text) {
    throw Error(where, 7, text);
}

uint32_t PxdLength(const uint8_t* p) {
    return GetLe32(p) & 0xFFFFFF;
}
uint64_t PxdAddress(const uint8_t* p) {
    return (uint64_t(p[3]) << 32) | GetLe32(p + 4);
}

// A map word stores its first block in the most significant bit.
bool MapBit(const uint8_t* words, uint32_t i) {
    return (GetLe32(words + (i / 32) * 4) >> (31 - i % 32)) & 1;
}

std::unique_ptr<FSProcessor> MakeJFS() {
    return std::make_unique<JFSProcessor>();
}

}  // namespace

void RegisterJFSProcessor() {
    ResizerFactoryTable::Set(kFsJFS, &MakeJFS);
}

JFSProcessor::JFSProcessor() = default;
JFSProcessor::~JFSProcessor() = default;

uint32_t JFSProcessor::FilesetInodeBlockFor(uint64_t n, uint32_t b) {
    const uint64_t bytes = ((n + 8191) >> 23) * 4096 + ((n + 8191) >> 13) * 4096 + 0x1B000;
    return uint32_t(bytes / b);
}

int32_t JFSProcessor::Log2Exact(uint64_t v) {
    if (v == 0 || (v & (v - 1)) != 0) return -1;
    int32_t l = 0;
    while (v > 1) v >>= 1, ++l;
    return l;
}

uint32_t JFSProcessor::AgExponent(uint64_t n) {
    if (n < 0x100000) return 13;
    uint32_t halvings = 0;
    for (uint64_t v = n; v > 1; v >>= 1) ++halvings;
    return halvings + (Log2Exact(n) < 0 ? 1 : 0) - 7;
}

void JFSProcessor::ReadBytes(uint64_t offset, uint32_t bytes, uint8_t* buffer) {
    const uint32_t s = sectorSize_;
    const uint64_t first = offset / s, last = (offset + bytes - 1) / s;
    SectorBuffer sectors(size_t(last - first + 1) * s, s);
    ReadSectors(first, last - first + 1, sectors.Data());
    std::memcpy(buffer, sectors.Data() + offset % s, bytes);
}

void JFSProcessor::ReadBlocks(uint64_t block, uint32_t blocks, uint8_t* buffer) {
    // A reference past the aggregate, fsck area and log never reaches the disk.
    const uint64_t limit = uint64_t(blockCount_) + fsckLength_ + logLength_;
    if (block + blocks > limit) Raise(COMMON_HERE, Err::BlockBitmapCorrupted);
    ReadBytes(block * BlockSize(), blocks * BlockSize(), buffer);
}

uint64_t JFSProcessor::ReadSuperblock() {
    const uint32_t s = sectorSize_;
    if (s != 512 && s != 1024 && s != 2048 && s != 4096) throw InvalidFileSystem();
    pageSectors_ = kPage / s;
    if (fsSectors_ < (kSuperblockAt + kPage) / s) throw InvalidFileSystem();
    uint8_t sb[kPage];
    ReadBytes(kSuperblockAt, kPage, sb);
    if (std::memcmp(sb, "JFS1", 4) != 0) throw InvalidFileSystem();
    fsVersion_ = GetLe32(sb + 4);
    fsFlags_ = GetLe32(sb + 36);
    if (fsVersion_ >= 3 || !(fsFlags_ & kInlineLog))
        throw ErrorInSuperblock(COMMON_HERE, Err::UnsupportedFsVersion);
    const uint32_t pbsize = GetLe32(sb + 24);
    if (pbsize != s) Fail(COMMON_HERE, "invalid sector size in JFS superblock");
    const uint32_t bsize = GetLe32(sb + 16);
    if ((bsize != 512 && bsize != 1024 && bsize != 2048 && bsize != 4096) || bsize < s)
        Fail(COMMON_HERE, "invalid block size in JFS superblock");
    sectorsPerBlock_ = bsize / pbsize;
    const uint64_t size = GetLe64(sb + 8);
    if ((size >> 32) != 0 || uint32_t(size) == 0xFFFFFFFF)
        throw ErrorInSuperblock(COMMON_HERE, Err::UnsupportedFsVersion);
    blockCount_ = size / sectorsPerBlock_;
    if (blockCount_ == 0) Fail(COMMON_HERE, "invalid block size in JFS superblock");
    filesetInodeBlock_ = FilesetInodeBlockFor(blockCount_, bsize);
    metadataEnd_ = filesetInodeBlock_ + 0x6000 / bsize;
    agSize_ = GetLe32(sb + 32);
    if (agSize_ < 8192 || agSize_ % 8192 != 0 || Log2Exact(agSize_ / 8192) < 0 ||
        blockCount_ / agSize_ >= 128)
        Fail(COMMON_HERE, "invalid alloc-group size in JFS superblock");
    superTime_ = GetLe32(sb + 88);
    compressFlag_ = GetLe32(sb + 44);
    fsState_ = GetLe32(sb + 40);
    superblockBlock_ = uint32_t(kSuperblockAt / bsize);
    logAddress_ = GetLe32(sb + 76);
    logLength_ = GetLe32(sb + 72) & 0xFFFFFF;
    logSerial_ = GetLe32(sb + 68);
    fsckAddress_ = GetLe32(sb + 84);
    fsckLength_ = GetLe32(sb + 80) & 0xFFFFFF;
    // The high address bytes of both extents are zero on an aggregate of
    // 32-bit size.
    if (sb[75] != 0 || sb[83] != 0) Fail(COMMON_HERE, "invalid journal or fsck position");
    const uint64_t needed = uint64_t(sectorsPerBlock_) * (blockCount_ + logLength_ + fsckLength_);
    if (fsSectors_ < needed) throw ErrorInSuperblock(COMMON_HERE, Err::InvalidPartitionSize);
    if (fsckAddress_ != blockCount_ || uint64_t(logAddress_) != blockCount_ + fsckLength_)
        Fail(COMMON_HERE, "invalid journal or fsck position");
    inodesPerBlock_ = sectorsPerBlock_ * s / 512;
    sectorsPerInode_ = uint16_t(512 / s);
    std::memcpy(volumeId_, sb + 136, 16);
    std::memcpy(label_, sb + 152, 16);
    return fsSectors_;
}

void JFSProcessor::RefuseDirty() const {
    // Without a replay the maps of a mounted volume may miss what the log
    // committed: an image of them would lose data.
    if (fsState_ & kStateMounted) Raise(COMMON_HERE, Err::UnfinishedTransactions);
}

void JFSProcessor::LoadBlockBitmap(Bitmap& map) {
    uint8_t page[kPage];
    ReadBytes(kBlockMapInodeAt, kPage, page);
    if ((GetLe32(page + kDiMode) & 0x18000) != 0x18000 || GetLe32(page + kDiFileset) != 1 ||
        GetLe32(page + kDiNlink) != 1 || GetLe32(page + kDiGen) != 1 ||
        !(page[kDiXtree + kXtFlag] & kBtRoot))
        Fail(COMMON_HERE, "invalid bitmap inode");
    const uint64_t total_bits = uint64_t(fsckLength_) + blockCount_ + logLength_;
    map.Init(total_bits);
    const uint64_t pages = GetLe64(page + kDiNblocks) * sectorsPerBlock_ / pageSectors_;
    // The map file lies before the secondary aggregate inode map.
    const uint64_t limit =
        (uint64_t(filesetInodeBlock_) * BlockSize() - 0x6000 - kBlockMapFileAt) / kPage;
    if (pages > limit + 1) Raise(COMMON_HERE, Err::BlockBitmapCorrupted);
    uint64_t used = 0;
    for (uint64_t i = 2; i + 2 <= pages; ++i) {
        if (i % 1025 == 3 || i % 1049601 == 2) continue;
        ReadBytes(kBlockMapFileAt + i * kPage, kPage, page);
        const uint32_t nblocks = GetLe32(page);
        const uint32_t nfree = GetLe32(page + 4);
        const uint64_t start = GetLe64(page + 8);
        if (start % 8192 != 0 || nblocks > 8192) Raise(COMMON_HERE, Err::BlockBitmapCorrupted);
        if (start >= total_bits) continue;
        const uint64_t end = std::min<uint64_t>(start + nblocks, total_bits);
        for (uint64_t b = start; b < end; ++b)
            if (MapBit(page + 2048, uint32_t(b - start))) map.Assign(b, true);
        const uint64_t set = map.CountSet(start, end);
        if (set + nfree != nblocks) Raise(COMMON_HERE, Err::BlockBitmapCorrupted);
        used += set;
    }
    if (used > blockCount_) Raise(COMMON_HERE, Err::BlockBitmapCorrupted);
    freeBlocks_ = blockCount_ - used;
    map.SetRange(logAddress_, uint64_t(logAddress_) + logLength_, true);
}

void JFSProcessor::CollectPages(uint8_t* node, bool root, bool compare, size_t& collected,
                                uint32_t depth) {
    if (depth > 4) Raise(COMMON_HERE, Err::InodeCorrupted);
    const uint32_t per_page = kPage / BlockSize();
    const uint32_t count = GetLe16(node + kXtNextIndex);
    if (count > (root ? kRootEntries : kPageEntries)) Raise(COMMON_HERE, Err::InodeCorrupted);
    if (root) std::memset(node, 0, 8);
    const uint8_t flag = node[kXtFlag];
    for (uint32_t e = 2; e < count; ++e) {
        const uint8_t* xad = node + e * kXadSize;
        const uint32_t length = PxdLength(xad + 8);
        const uint64_t address = PxdAddress(xad + 8);
        if (flag & kBtLeaf) {
            if (length == 0 || length % per_page != 0) Raise(COMMON_HERE, Err::InodeCorrupted);
            if (address + length > blockCount_) Raise(COMMON_HERE, Err::BlockBitmapCorrupted);
            if (!compare) {
                if (referenced_.CountSet(address, address + length) != 0)
                    Raise(COMMON_HERE, Err::BlockBitmapCorrupted);
                referenced_.SetRange(address, address + length, true);
            }
            for (uint32_t p = 0; p < length; p += per_page) {
                const uint32_t page_block = uint32_t(address + p);
                if (compare) {
                    if (collected >= inodeMapPages_.size() ||
                        inodeMapPages_[collected] != page_block)
                        Fail(COMMON_HERE, "corrupt second copy of inode map");
                } else {
                    inodeMapPages_.push_back(page_block);
                }
                ++collected;
            }
        } else if (flag & kBtInternal) {
            if (length != per_page) Raise(COMMON_HERE, Err::InodeCorrupted);
            if (address + length > blockCount_) Raise(COMMON_HERE, Err::BlockBitmapCorrupted);
            if (!compare) {
                if (referenced_.CountSet(address, address + length) != 0)
                    Raise(COMMON_HERE, Err::BlockBitmapCorrupted);
                referenced_.SetRange(address, address + length, true);
            }
            std::vector<uint8_t> child(kPage);
            ReadBlocks(address, length, child.data());
            CollectPages(child.data(), false, compare, collected, depth + 1);
        } else {
            Raise(COMMON_HERE, Err::InodeCorrupted);
        }
    }
}

void JFSProcessor::LoadInodeMapPages() {
    inodeMapPages_.clear();
    const uint64_t primary = kInodeMapInodeAt;
    const uint64_t secondary = uint64_t(filesetInodeBlock_) * BlockSize() - 0x4000 + 0x2000;
    uint64_t pages = 0;
    for (const uint64_t at : {primary, secondary}) {
        const bool compare = at == secondary;
        uint8_t inode[kPage];
        ReadBytes(at, kPage, inode);
        if ((GetLe32(inode + kDiMode) & 0x18000) != 0x18000 || GetLe32(inode + kDiFileset) != 1 ||
            GetLe32(inode + kDiNlink) != 1 || GetLe32(inode + kDiGen) != 1 ||
            !(inode[kDiXtree + kXtFlag] & kBtRoot))
            Raise(COMMON_HERE, Err::InodeCorrupted);
        const uint64_t this_pages = GetLe64(inode + kDiSize) / kPage;
        if (this_pages < 2 || this_pages > (uint64_t(blockCount_) * BlockSize()) / kPage)
            Raise(COMMON_HERE, Err::InodeBitmapCorrupted);
        if (compare && this_pages != pages) Fail(COMMON_HERE, "corrupt second copy of inode map");
        pages = this_pages;
        if (!compare) inodeMapPages_.reserve(size_t(pages));
        size_t collected = 0;
        CollectPages(inode + kDiXtree, true, compare, collected, 0);
        if (collected != pages) Raise(COMMON_HERE, Err::InodeBitmapCorrupted);
    }
}

void JFSProcessor::LoadInodeMap() {
    extentByInode_.clear();
    inodeByExtent_.clear();
    strayExtents_ = 0;
    LoadInodeMapPages();
    const uint32_t per_page = kPage / BlockSize();
    const uint32_t extent_blocks = kInodeExtentBytes / BlockSize();
    uint8_t page[kPage];
    ReadBlocks(inodeMapPages_[0], per_page, page);
    inodeCount_ = GetLe32(page + 8);
    freeInodes_ = GetLe32(page + 12);
    const uint64_t iags = inodeMapPages_.size() - 1;
    allocatedExtents_.Init(iags * 128);
    uint64_t free_count = 0;
    for (uint64_t k = 0; k < iags; ++k) {
        ReadBlocks(inodeMapPages_[k + 1], per_page, page);
        if (GetLe32(page + 8) != k) Raise(COMMON_HERE, Err::InodeBitmapCorrupted);
        const uint64_t ag_start = GetLe64(page);
        for (uint32_t j = 0; j < 128; ++j) {
            if (!MapBit(page + 48, j)) continue;
            const uint8_t* pxd = page + 3072 + 8 * j;
            const uint64_t address = PxdAddress(pxd);
            if (PxdLength(pxd) != extent_blocks || address < filesetInodeBlock_ ||
                address + extent_blocks > blockCount_)
                Raise(COMMON_HERE, Err::InodeBitmapCorrupted);
            if (address < ag_start || address + extent_blocks > ag_start + agSize_) ++strayExtents_;
            if (referenced_.CountSet(address, address + extent_blocks) != 0)
                Raise(COMMON_HERE, Err::BlockBitmapCorrupted);
            referenced_.SetRange(address, address + extent_blocks, true);
            const uint32_t word = GetLe32(page + 2560 + 4 * j);
            free_count += 32 - uint32_t(__builtin_popcount(word));
            allocatedExtents_.Assign(k * 128 + j, true);
            const uint32_t first_inode = uint32_t(32 * (128 * k + j));
            extentByInode_[first_inode] = uint32_t(address);
            inodeByExtent_[uint32_t(address)] = first_inode;
        }
    }
    if (uint64_t(extentByInode_.size()) * 32 != inodeCount_ || free_count != freeInodes_ ||
        allocatedExtents_.CountSet(0) != extentByInode_.size())
        Raise(COMMON_HERE, Err::InodeBitmapCorrupted);
}

void JFSProcessor::CheckAgainstMap(const Bitmap& map) const {
    // Every block the inode maps own must be allocated in the block map.
    for (uint64_t b = referenced_.FindSet(0, 1); b < blockCount_;
         b = referenced_.FindSet(b + 1, 1)) {
        if (!map.Test(b)) Fail(COMMON_HERE, "BlockBitmap formed by check differs from original");
    }
    // The fixed metadata in front of the fileset inodes is always in use.
    if (map.CountSet(0, filesetInodeBlock_) != filesetInodeBlock_)
        Fail(COMMON_HERE, "BlockBitmap formed by check differs from original");
}

void JFSProcessor::ReadControlStructures(uint32_t mode, const VolumeInfo* recorded) {
    if (mode & 1) {
        Bitmap map;
        LoadBlockBitmap(map);
        uint8_t page[kPage];
        ReadBytes(kAggregateInodeMapAt, kPage, page);
        inodeCount_ = GetLe32(page + 8);
        freeInodes_ = GetLe32(page + 12);
        return;
    }
    if (recorded && recorded->type == kFsJFS) {
        freeBlocks_ = recorded->freeBlocks;
        SetVolumeInfo(*recorded);
        return;
    }
    RefuseDirty();
    referenced_.Init(blockCount_);
    LoadInodeMap();
    Bitmap map;
    LoadBlockBitmap(map);
    CheckAgainstMap(map);
}

void JFSProcessor::GetBitmap(Bitmap& used) {
    RefuseDirty();
    if (referenced_.Size() == 0) {
        referenced_.Init(blockCount_);
        LoadInodeMap();
    }
    Bitmap map;
    LoadBlockBitmap(map);
    CheckAgainstMap(map);
    // The fsck work area is rebuilt by the checker and never stored.
    map.SetRange(fsckAddress_, uint64_t(fsckAddress_) + fsckLength_, false);
    used = std::move(map);
}

void JFSProcessor::SetLabel(const FormatParameters& p) {
    if (!p.labelGiven) return;
    DisableCancel();
    std::memcpy(label_, p.label, 16);
    const uint32_t s = sectorSize_;
    for (const uint64_t at : {kSuperblockAt, kSecondSuperblockAt}) {
        SectorBuffer page(kPage, s);
        ReadSectors(at / s, pageSectors_, page.Data());
        if (std::memcmp(page.Data(), "JFS1", 4) != 0) Raise(COMMON_HERE, Err::LabelNotSet);
        std::memcpy(page.Data() + 101, label_, 11);
        std::memcpy(page.Data() + 152, label_, 16);
        WriteSectors(at / s, pageSectors_, page.Data());
    }
}

void JFSProcessor::CalculateParameters(const FormatParameters&, FSProcessor*) {
    Raise(COMMON_HERE, Err::ResizeImpossible);
}

void JFSProcessor::Resize(FSProcessor&) {
    Raise(COMMON_HERE, Err::ResizeImpossible);
}

void JFSProcessor::Format() {
    Raise(COMMON_HERE, Err::FormatImpossible);
}

void JFSProcessor::GetVolumeInfo(VolumeInfo& d) {
    FSProcessor::GetVolumeInfo(d);
    d.layoutWords[6] = sectorsPerInode_;
    d.layoutWords[7] = inodeCount_;
    d.layoutWords[8] = 512;
    d.freeObjects = freeInodes_;
    d.objectCounts[0] = regularLinks_;
    d.objectCounts[1] = symlinks_;
    d.objectCounts[2] = blockDevices_;
    d.objectCounts[3] = charDevices_;
    d.objectCounts[4] = sockets_;
    d.objectCounts[5] = fifos_;
    d.journalBlocks = logLength_;
    d.typeWords[0] = dataBlocks_;
    d.typeWords[1] = directoryPages_;
}

void JFSProcessor::SetVolumeInfo(const VolumeInfo& d) {
    FSProcessor::SetVolumeInfo(d);
    sectorsPerInode_ = uint16_t(d.layoutWords[6]);
    inodeCount_ = d.layoutWords[7];
    freeInodes_ = d.freeObjects;
    regularLinks_ = d.objectCounts[0];
    symlinks_ = d.objectCounts[1];
    blockDevices_ = d.objectCounts[2];
    charDevices_ = d.objectCounts[3];
    sockets_ = d.objectCounts[4];
    fifos_ = d.objectCounts[5];
    logLength_ = d.journalBlocks;
    dataBlocks_ = d.typeWords[0];
    directoryPages_ = d.typeWords[1];
}

}  // namespace resizer

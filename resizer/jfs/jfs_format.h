// Byte positions, field offsets and small decoders of the JFS on-disk
// format shared by the walk and the journal replay.
#pragma once

#include <cstdint>

#include "processor/byte_order.h"
#include "resizer/backup/errors.h"

namespace resizer::Jfs {

constexpr uint64_t kSuperblockAt = 0x8000;
constexpr uint64_t kSecondSuperblockAt = 0xF000;
constexpr uint64_t kAggregateInodeMapAt = 0x9000;
constexpr uint64_t kBlockMapInodeAt = 0xB400;
constexpr uint64_t kInodeMapInodeAt = 0xD000;
constexpr uint64_t kBlockMapFileAt = 0x10000;
constexpr uint32_t kPage = 4096;
constexpr uint32_t kInodeExtentBytes = 0x4000;

// The superblock state bit of a volume whose maps may lag its metadata.
constexpr uint32_t kStateDirty = 2;

// Log superblock and log pages.
constexpr uint32_t kLogMagic = 0x87654321;
constexpr uint32_t kLogRedone = 1;
constexpr uint32_t kLogHeader = 8, kLogTrailer = 4088, kFirstRecord = 2 * kPage + kLogHeader;
constexpr uint32_t kLrdBytes = 36, kLongestRecord = 8192;
constexpr uint16_t kLogCommit = 0x8000, kLogSyncPoint = 0x4000, kLogMount = 0x2000;
constexpr uint16_t kLogRedoPage = 0x0800, kLogNoRedoPage = 0x0080, kLogNoRedoExtent = 0x0040;
constexpr uint16_t kLogUpdateMap = 0x0008;

// Dinode fields.
constexpr uint32_t kDiInostamp = 0, kDiFileset = 4, kDiNumber = 8, kDiGen = 12, kDiIxpxd = 16;
constexpr uint32_t kDiSize = 24, kDiNblocks = 32, kDiNlink = 40, kDiMode = 52, kDiXtree = 224;
// A directory's index table in blocks begins with index 2 (0 and 1 stand
// for the directory itself and its parent and have no slot).
constexpr uint64_t kFirstTableIndex = 2;
// Xtree header fields (from the node) and flags.
constexpr uint32_t kXtFlag = 16, kXtNextIndex = 18, kXtEntries = 32, kXadSize = 16;
constexpr uint8_t kBtRoot = 1, kBtLeaf = 2, kBtInternal = 4;
// A root's header and entries: the inode's 288 bytes from 224 hold 18.
constexpr uint32_t kRootEntries = 18, kPageEntries = 256;
// The inline attribute area is the root's last 128 bytes (from slot 10);
// the mode bit says it is free.
constexpr uint32_t kRootEntriesBesideEa = 10, kModeInlineEaFree = 0x40000;
// The attribute descriptor's flags: list in an extent, or inline.
constexpr uint32_t kDiEa = 104;
constexpr uint8_t kDxdExtent = 0x20, kDxdInline = 0x40;
// A symbolic link keeps its target in the inode (running into the inline
// attribute area) below 256 bytes; a longer one has an xtree.
constexpr uint64_t kFastSymlinkLimit = 256;

// The attribute list lies in an extent of its own. The descriptor says so
// whatever the inline-area bit: an inode whose list went to an extent
// keeps its inline area free, and says so.
inline bool HasEaExtent(const uint8_t* inode) {
    return (inode[kDiEa] & (kDxdExtent | kDxdInline)) == kDxdExtent;
}

// Dmap page: counts, the summary tree, and the two maps.
constexpr uint32_t kDmapNfree = 4, kDmapStart = 8, kDmapTree = 16, kDmapWmap = 2048,
                   kDmapPmap = 3072;
// IAG page fields.
constexpr uint32_t kIagAgStart = 0, kIagNumber = 8, kIagInoFreeFwd = 12, kIagInoFreeBack = 16,
                   kIagExtFreeFwd = 20, kIagExtFreeBack = 24, kIagFree = 28, kIagInoSmap = 32,
                   kIagExtSmap = 48, kIagFreeInos = 64, kIagFreeExts = 68, kIagWmap = 2048,
                   kIagPmap = 2560, kIagInoExt = 3072;

// The JFS messages outside the shared records.
[[noreturn]] inline void Fail(uint64_t where, const char* text) {
    throw Error(where, 7, text);
}

inline uint32_t PxdLength(const uint8_t* p) {
    return Processor::Bytes::GetLe32(p) & 0xFFFFFF;
}
inline uint64_t PxdAddress(const uint8_t* p) {
    return (uint64_t(p[3]) << 32) | Processor::Bytes::GetLe32(p + 4);
}

inline void PutPxd(uint8_t* at, uint64_t length, uint64_t address) {
    Processor::Bytes::PutLe32(at, uint32_t(length & 0xFFFFFF) | uint32_t((address >> 32) & 0xFF)
                                                                    << 24);
    Processor::Bytes::PutLe32(at + 4, uint32_t(address));
}

// A map word stores its first block in the most significant bit.
inline bool MapBit(const uint8_t* words, uint32_t i) {
    return (Processor::Bytes::GetLe32(words + (i / 32) * 4) >> (31 - i % 32)) & 1;
}
inline void SetMapBit(uint8_t* words, uint32_t i, bool value) {
    uint32_t w = Processor::Bytes::GetLe32(words + (i / 32) * 4);
    const uint32_t bit = 0x80000000u >> (i % 32);
    w = value ? (w | bit) : (w & ~bit);
    Processor::Bytes::PutLe32(words + (i / 32) * 4, w);
}

// The largest free buddy of one 32-block map word (first block in the
// most significant bit): 5 for a free word, -1 for a full one.
int8_t WordBuddy(uint32_t word);

// Fills a summary tree of 4-way nodes from its leaves (at leaf_index,
// 2^l2_leaves of them): buddies of equal, fully free size join into the
// left one, then each parent takes the largest of its four children.
// Returns the root.
int8_t BuildTree(int8_t* tree, uint32_t leaf_index, uint32_t leaves, uint32_t l2_leaves,
                 int32_t budmin);

}  // namespace resizer::Jfs

// On-disk offsets and flags of ext2/ext3 that the processor's files share.
#pragma once

#include <cstdint>
#include <cstring>

namespace resizer::Ext2Layout {

constexpr uint16_t kMagic = 0xEF53;

// Superblock field offsets.
constexpr uint32_t kInodesCount = 0, kBlocksCount = 4, kFreeBlocks = 12, kFreeInodes = 16,
                   kFirstDataBlock = 20, kLogBlockSize = 24, kLogFragSize = 28,
                   kBlocksPerGroup = 32, kFragsPerGroup = 36, kInodesPerGroup = 40, kMagicAt = 56,
                   kState = 58, kCreatorOs = 72, kRevLevel = 76, kFirstIno = 84, kInodeSize = 88,
                   kBlockGroupNr = 90, kCompat = 92, kIncompat = 96, kRoCompat = 100, kUuid = 104,
                   kVolumeName = 120, kJournalInum = 224, kJournalDev = 228, kLastOrphan = 232,
                   kFirstMetaBg = 260;

constexpr uint32_t kCompatDirPrealloc = 0x1, kCompatHasJournal = 0x4, kCompatExtAttr = 0x8,
                   kCompatResizeInode = 0x10, kCompatDirIndex = 0x20;
// An incompat bit outside the known set means the volume must not be interpreted, so
// ReadSuperblock refuses unknown bits here as strictly as in the other two masks.
constexpr uint32_t kIncompatFileType = 0x2, kIncompatRecover = 0x4, kIncompatJournalDev = 0x8,
                   kIncompatMetaBg = 0x10;
constexpr uint32_t kRoCompatSparseSuper = 0x1, kRoCompatLargeFile = 0x2;

// Inode field offsets (128-byte inodes).
constexpr uint32_t kInodeSizeBytes = 128;
constexpr uint32_t kIMode = 0, kISize = 4, kIDtime = 20, kILinks = 26, kIBlocks = 28, kIBlock = 40,
                   kIFileAcl = 104, kIDirAcl = 108, kIFrag = 112, kIFragHigh = 116;
// Twelve direct pointers, then one single, one double and one triple indirect. At four bytes each
// they fill inode bytes 40 to 99.
constexpr uint32_t kPointers = 15;

// These are values of a four-bit field, not separate flags: 0x6000 contains the bits of both
// 0x4000 and 0x2000. Mask the mode with kTypeMask and compare for equality.
constexpr uint16_t kTypeMask = 0xF000, kTypeFifo = 0x1000, kTypeChar = 0x2000, kTypeDir = 0x4000,
                   kTypeBlock = 0x6000, kTypeFile = 0x8000, kTypeSymlink = 0xA000,
                   kTypeSocket = 0xC000;

// Reserved inode indexes (number - 1).
constexpr uint32_t kBadBlocksIndex = 0, kRootIndex = 1, kBootLoaderIndex = 4, kResizeIndex = 6,
                   kJournalIndex = 7;

constexpr uint32_t kMaxLinks = 32000;

// Journal (big-endian).
constexpr uint32_t kJournalMagic = 0xC03B3998;
constexpr uint32_t kJDescriptor = 1, kJCommit = 2, kJSuperV1 = 3, kJSuperV2 = 4, kJRevoke = 5;
constexpr uint32_t kTagEscaped = 1, kTagSameUuid = 2, kTagLast = 8;

// Attribute blocks.
constexpr uint32_t kAttributeMagic = 0xEA020000;

// Sets or clears bits [from, to) of a bitmap block, whole bytes at once.
inline void AssignBits(uint8_t* bytes, uint64_t from, uint64_t to, bool value) {
    // Bit i is bit i & 7 of byte i >> 3, lowest bit first, so block 10 is bit 2 of byte 1.
    auto one = [&](uint64_t i) {
        bytes[i >> 3] =
            uint8_t(value ? bytes[i >> 3] | (1u << (i & 7)) : bytes[i >> 3] & ~(1u << (i & 7)));
    };
    // For the range 3 to 21 this loop handles bits 3 to 7, the memset fills byte 1, and the last
    // loop handles bits 16 to 20.
    for (; from < to && (from & 7); ++from) one(from);
    // When the first loop stopped at the end of the range, from equals to and this test fails, so
    // memset runs only from a byte boundary.
    if (from + 8 <= to) {
        std::memset(bytes + (from >> 3), value ? 0xFF : 0, size_t((to - from) >> 3));
        from += (to - from) & ~uint64_t(7);
    }
    for (; from < to; ++from) one(from);
}

}  // namespace resizer::Ext2Layout

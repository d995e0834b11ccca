// On-disk offsets of ReiserFS 3.5 and 3.6 shared by the processor's files
// (all fields little-endian).
#pragma once

#include <cstdint>

namespace resizer::ReiserFS {

// Superblock fields (within the superblock block).
constexpr uint32_t kSbBlockCount = 0, kSbFreeBlocks = 4, kSbRoot = 8;
// The 32 bytes of journal parameters; the journal header keeps a copy.
constexpr uint32_t kSbJournal = 12, kJournalParamBytes = 32;
constexpr uint32_t kSbJournalFirst = 12, kSbJournalDevice = 16, kSbJournalSize = 20;
constexpr uint32_t kSbJournalMaxTrans = 24, kSbJournalMagic = 28;
constexpr uint32_t kSbBlockSize = 44, kSbOidMax = 46, kSbOidCur = 48, kSbUmountState = 50;
constexpr uint32_t kSbMagic = 52, kSbHash = 64, kSbTreeHeight = 68, kSbBitmapCount = 70;
constexpr uint32_t kSbVersion = 72, kSbUuid = 84, kSbLabel = 100;
// Where the object-id map begins in each format.
constexpr uint32_t kOidMap36 = 204, kOidMap35 = 76;

constexpr char kMagic35[] = "ReIsErFs";
constexpr char kMagic36[] = "ReIsEr2Fs";
constexpr char kMagicJr[] = "ReIsEr3Fs";
constexpr char kJournalMagic[] = "ReIsErLB";

// The format word of a description for the 3.5 format.
constexpr uint32_t kFormatWord35 = 0x200;

// Journal header.
constexpr uint32_t kJhLastFlushed = 0, kJhFirstUnflushed = 4, kJhMountId = 8, kJhParams = 12;
// Descriptor and commit blocks.
constexpr uint32_t kTrId = 0, kTrLength = 4, kDescMountId = 8, kDescHomes = 12, kCommitHomes = 8;

// Tree nodes.
constexpr uint32_t kNodeLevel = 0, kNodeItems = 2, kNodeFree = 4, kNodeHead = 24;
constexpr uint32_t kItemHead = 24, kKeyBytes = 16, kChildBytes = 8;
constexpr uint32_t kIhLength = 18, kIhLocation = 20, kIhVersion = 22, kIhCount = 16;
constexpr uint32_t kStat2Bytes = 44, kStat1Bytes = 32;

}  // namespace resizer::ReiserFS

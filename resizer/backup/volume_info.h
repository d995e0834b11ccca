// The description of a volume and its file system that the file-system
// processors fill, the image stores in a partition-stream item, the reader
// rebuilds and the restore hands back. Field names follow the processors'
// own: layoutWords are processor value A, the feature mask, B, C and D to
// H; described is "complete"; dataBytes is the u64 processor value;
// freeObjects to shrinkLimit are the eleven processor values; typeWords is
// the 64-byte per-type block.
//
// Sectors, sizes and block counts are 64-bit in memory. They are stored
// under their tags with trailing zero bytes cut, so a value below 2^32 is
// stored byte for byte as a 32-bit field would be, and a reader with 32-bit
// fields refuses a longer one ("Unsupported image version") instead of
// truncating it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "processor/error.h"
#include "resizer/backup/tag_record.h"

namespace Fdisk {
class SimpleDisk;
}

namespace resizer {

// File-system type numbers.
enum FsType : uint32_t {
    kFsNone = 0,
    kFsReiser4 = 1,
    kFsReiserFS = 2,
    kFsJFS = 3,
    kFsExt3 = 4,
    kFsExt2 = 5,
    kFsXFS = 6,
    kFsNTFS = 7,
    kFsHPFS = 8,
    kFsFAT16 = 9,
    kFsFAT32 = 10,
    kFsLinuxSwap = 11,
    kFsTypeCount = 12,
};

struct VolumeInfo {
    Fdisk::SimpleDisk* disk = nullptr;  // placement, never stored
    uint32_t sectorSize = 0;
    uint64_t firstSector = 0;                          // placement
    uint64_t partitionSectors = 0;                     // placement
    uint64_t markedSectors[4] = {};                    // absolute anchor sectors, 0 = unused
    const std::atomic<uint8_t>* cancelFlag = nullptr;  // placement, never stored
    uint32_t type = kFsNone;
    uint32_t allowedTypes = 0;  // never stored here
    // The snapshot generation the description was taken at; never stored.
    uint64_t extraSize = 0;
    Common::Error error;      // result of the last analysis
    uint32_t stateFlags = 0;  // option flags, bits 0-6
    uint64_t fsSectors = 0;
    uint32_t sectorsPerBlock = 0;
    uint64_t blockCount = 0;
    uint64_t freeBlocks = 0;
    // A, feature mask, B, C (a byte when stored), D, E, F, G, H.
    uint32_t layoutWords[9] = {};
    uint8_t label[64] = {};
    uint8_t volumeId[16] = {};
    uint64_t parametersValue = 0;  // stored only with the partition parameters
    bool described = false;
    uint64_t dataBytes = 0;
    uint32_t badBlocks = 0;
    uint32_t freeObjects = 0;
    uint32_t fileCount = 0;
    uint32_t directoryCount = 0;
    uint32_t objectCounts[6] = {};
    uint32_t journalBlocks = 0;
    uint32_t shrinkLimit = 0;
    // ext2/ext3: [0], [1], flag [2]. JFS: [0], [1]. NTFS: block values
    // [0..7], seven values [8..14], flag [15]. FAT: boot-sector block
    // [0..7], byte [8].
    uint32_t typeWords[16] = {};

    // Copies every field; the analysis error is shared, not duplicated.
    void Assign(const VolumeInfo& source) { *this = source; }
};

constexpr int kLayoutA = 0, kLayoutFeatures = 1, kLayoutB = 2, kLayoutC = 3, kLayoutD = 4,
              kLayoutF = 6, kLayoutG = 7;

void ClearVolumeInfo(VolumeInfo& info);

// Adds the record's tags in the stored order. An unknown type raises
// "Internal error: unknown FS type"; a processor byte C above 255 raises an
// internal error rather than being cut.
void WriteVolumeInfo(TagRecord& record, const VolumeInfo& info);

// Rebuilds the record from the tags (the caller checks that every element
// was read). No type flag, or a feature flag with a non-zero value, is
// "Unsupported image version". The stored analysis code is taken whole;
// codes the table lacks give "Internal error: unknown error".
//
// An NTFS record without the eight block values is of the older form: its
// block values are derived from the used block count (block count less free
// blocks) less the reserve that the tenth processor value and G give. Such a
// record with a zero sector size, sectors per block, file-system size or
// block count, or a count not above the reserve, is "Image corrupted".
void ReadVolumeInfo(TagRecord& record, VolumeInfo& info);

// FAT16: reserved + FATs x sectors per FAT + root-directory sectors; FAT32
// the same without the root; 0 for every other type.
uint64_t FirstDataSector(const VolumeInfo& info);

// System files whose data is never imaged (swap and hibernation files).
bool FindSkippedSystemFile(const char* upper_name, bool all_entries);
bool IsSkippedSystemFile(const char16_t* name, bool all_entries);

}  // namespace resizer

// The parameters of the copy, resize, format and label operations as the
// file-system processors read them; each processor says which it honours.
#pragma once

#include <cstdint>
#include <functional>

namespace resizer {

// Sectors written so far and the total.
using ProgressFunction = std::function<void(uint64_t done, uint64_t total)>;

struct FormatParameters {
    // Type to build on the target; 0 copies sector by sector.
    uint32_t targetType = 0;
    // Block size in sectors asked for (0: the processor chooses).
    uint8_t forcedBlockSize = 0;
    uint16_t reservedSectors = 0;       // FAT
    uint8_t fatCount = 0;               // FAT
    uint16_t rootDirectorySectors = 0;  // FAT16
    bool allowLargeClusters = false;    // FAT: 128-sector clusters
    uint32_t bytesPerInode = 0;
    uint32_t featureValues = 0;
    uint32_t featureMask = 0;
    bool noShift = false;
    bool minimal = false;
    bool keepVolumeId = false;
    bool labelGiven = false;
    uint8_t label[64] = {};
    // The sector that hidden-sector counts in boot sectors are relative to.
    uint64_t hiddenBase = 0;
    bool keepBootSector = false;
    const char16_t* mergeDirectory = nullptr;
    // Restore of an image stream sector by sector: the chunk buffers held
    // at once (0: the default for its chunk size, within a fixed budget).
    uint32_t chunksInFlight = 0;
    ProgressFunction progress;
};

}  // namespace resizer

// The image builder's copy: one volume into an image stream, one disk's
// own sectors into a disk stream, both through the output streams.
//
// Rules:
// - A volume without a known file system (type 0) has every sector copied,
//   the last block clipped to the volume, so no tail sector is left out.
// - The region list holds (first, end) pairs; an odd last value is the
//   first block sector.
// - Disk ranges stay 64-bit; overlapping or touching ranges merge to the
//   larger end, and the total is that of the merged ranges.
// - A set cancel flag ends the copy with "Operation canceled by user"
//   after the piece in hand; a read failure is "Read error" with the
//   disk's error as cause; nothing is retried.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "resizer/backup/output_stream.h"
#include "resizer/backup/snapshot_source.h"
#include "resizer/backup/volume_info.h"

namespace resizer {

struct VolumeBackupOptions {
    int codec = 1;
    uint32_t chunkBytes = 256 * 1024;
    uint32_t workers = 0;  // 0: every processor
    bool notAligned = false;
};

struct VolumeBackupResult {
    VolumeInfo stored;  // the volume info for the partition-stream item
    StreamPositions positions;
    uint64_t sectorsCopied = 0;
};

// The layout of a fresh stream for the volume (geometry rules of the
// builder).
std::unique_ptr<FreshLayout> CreateFreshLayout(const VolumeInfo& info, uint32_t chunk_bytes,
                                               bool not_aligned);

// Images the volume read through source (placed at its sector 0) into the
// archive stream. info describes the volume (type 0: no file system).
VolumeBackupResult BackUpVolume(snapshot_volume& source, const VolumeInfo& info,
                                StreamWrapper& stream, const VolumeBackupOptions& options);

// Sorted and merged ranges of {first sector, count}; empty ones dropped.
std::vector<std::pair<uint64_t, uint64_t>> MergeRanges(
    std::vector<std::pair<uint64_t, uint64_t>> ranges, uint64_t* total);

// Saves the disk's sectors in ranges into a disk stream; the zero pair
// when nothing is saved.
PositionPair BackUpDisk(Fdisk::SimpleDisk& disk, std::vector<std::pair<uint64_t, uint64_t>> ranges,
                        StreamWrapper& stream, int codec, uint32_t chunk_bytes,
                        const std::atomic<uint8_t>* cancel);

}  // namespace resizer

// The base of processors that describe a file system, list its used blocks
// and copy it, but never change its size or layout (XFS, Reiser4).
//
// Rules:
// - A copy puts every used block at the same block number of a target
//   partition at least as large as the file system; the target gets the
//   source's description; the rest of the target partition is left as it
//   was.
// - A copy onto its own place writes nothing.
// - When the target overlaps the used part of the source from behind on one
//   disk, blocks are copied from the highest downwards, so none is
//   overwritten before it was read.
// - Formatting and resizing are refused.
#pragma once

#include <cstdint>

#include "resizer/fs_processor.h"

namespace resizer {

class NoResizeFSProcessor : public FSProcessor {
public:
    // "Format impossible" without a source; "Resize impossible" for another
    // type, another sector size, another forced block size or a partition
    // smaller than the source's file system.
    void CalculateParameters(const FormatParameters& parameters, FSProcessor* source) override;
    void Resize(FSProcessor& source) override;
    // "Format impossible".
    void Format() override;

    // Blocks of one transfer buffer for a block size in bytes.
    static uint64_t BufferBlocks(uint64_t block_bytes);

private:
    void CopyBackwards(FSProcessor& source, const Bitmap& used, uint64_t last, uint32_t* list,
                       uint8_t* buffer, uint64_t capacity);
    void CopyForwards(FSProcessor& source, const Bitmap& used, uint64_t last, uint32_t* list,
                      uint8_t* buffer, uint64_t capacity);
};

}  // namespace resizer

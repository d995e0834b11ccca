// The XFS processor (type 6): recognises XFS volumes of superblock version
// 1 to 4 with an internal log, lists their used blocks from each
// allocation group's free list and by-block free-space b-tree, changes the
// label, and copies the volume unchanged through the copy-only base.
//
// Rules:
// - Every number read from the volume is big-endian and checked before it
//   places a read or marks a block: free-list indices and entries, b-tree
//   record counts, extents and child pointers stay inside their block and
//   their group, and each b-tree block is visited once ("Block bitmap
//   corrupted"), so a damaged record can never mark another group's used
//   blocks free and drop their data from an image.
// - Version-5 volumes, external logs and shared-version volumes are
//   "Unsupported FS version": detection stops and the volume is handled
//   sector by sector.
// - Only disks of 512-byte sectors and blocks up to 4096 bytes.
// - SetLabel writes the label into every group's superblock copy (the
//   tools take the label the copies agree on), the primary last.
#pragma once

#include <cstdint>
#include <vector>

#include "file/bitmap.h"
#include "resizer/noresize/no_resize_processor.h"

namespace resizer {

class XFSProcessor final : public NoResizeFSProcessor {
public:
    XFSProcessor();
    ~XFSProcessor() override;

    uint32_t GetType() const override { return kFsXFS; }
    uint64_t ReadSuperblock() override;
    void ReadControlStructures(uint32_t mode, const VolumeInfo* recorded) override;
    void GetVolumeInfo(VolumeInfo& description) override;
    void SetVolumeInfo(const VolumeInfo& description) override;
    void SetLabel(const FormatParameters& parameters) override;
    // Hands the used-block vector over (it is filled first when needed).
    void GetBitmap(Bitmap& used) override;

    uint16_t Version() const { return version_; }
    uint32_t GroupCount() const { return agCount_; }
    uint32_t GroupBlocks() const { return agBlocks_; }
    uint32_t LogStart() const { return logStart_; }
    uint32_t LogBlocks() const { return logBlocks_; }
    uint64_t InodeCount() const { return inodeCount_; }
    uint64_t FreeInodes() const { return freeInodes_; }

private:
    void LoadUsedBlocks();
    void WalkFreeTree(uint32_t group, uint32_t group_length, uint32_t block, uint32_t level,
                      Bitmap& visited, uint8_t* buffer);
    void MarkFree(uint64_t first, uint64_t count);

    uint16_t version_ = 0;
    uint32_t features2_ = 0;
    uint32_t agCount_ = 0;
    uint32_t agBlocks_ = 0;
    uint32_t rootInode_ = 0;
    uint16_t inodeSize_ = 0;
    uint16_t inodesPerBlock_ = 0;
    uint64_t freeInodes_ = 0;
    uint64_t inodeCount_ = 0;
    uint32_t logStart_ = 0;
    uint32_t logBlocks_ = 0;
    // The file system's own sector size (the unit of the group headers).
    uint32_t xfsSector_ = 512;
    uint32_t blockSize_ = 0;
    Bitmap used_;
    uint32_t reserved_[6] = {};
    uint32_t recordedSize_ = 0;
    bool loaded_ = false;
};

void RegisterXFSProcessor();

}  // namespace resizer

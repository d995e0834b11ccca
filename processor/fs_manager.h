// The file-system types the disk-administration layer offers for a new or
// reformatted partition, and the ext2 count of block groups that carry a
// superblock copy.
//
// Type numbers are those of the file-system resizer processors: 0 none,
// 1 Reiser4, 2 ReiserFS, 3 JFS, 4 Ext3, 5 Ext2, 6 XFS, 7 NTFS, 8 HPFS,
// 9 FAT16, 10 FAT32, 11 Linux swap.
#pragma once

#include <cstdint>

namespace DaProcessor {

enum FsType : uint32_t {
    kFsNone = 0,
    kFsReiser4 = 1,
    kFsReiserFs = 2,
    kFsJfs = 3,
    kFsExt3 = 4,
    kFsExt2 = 5,
    kFsXfs = 6,
    kFsNtfs = 7,
    kFsHpfs = 8,
    kFsFat16 = 9,
    kFsFat32 = 10,
    kFsLinuxSwap = 11,
};

class FsManager {
public:
    // The position indexOf answers for a type that is not offered. It is no
    // position of the list, so that a caller cannot take it for NTFS (the
    // first entry) and preselect a format nobody asked for.
    static constexpr int32_t kUnknownIndex = -1;

    FsManager() noexcept;
    virtual ~FsManager() = default;

    // Kept by the GUI's subclass; answers 1.
    virtual int32_t first() const { return 1; }
    // FAT32.
    virtual uint32_t defaultType() const { return kFsFat32; }
    // Position of the type in the offered order, kUnknownIndex when it is not
    // offered (HPFS, numbers beyond the table).
    virtual int32_t indexOf(uint32_t type) const;
    virtual uint32_t count() const { return count_; }
    // The type at a position below count(); a position outside the list
    // throws Err::NotFound instead of reading past the table.
    virtual uint32_t typeAt(uint32_t index) const;
    // Whether a new partition may get the type; every offered type may.
    virtual bool accepts(uint32_t type) const {
        (void)type;
        return true;
    }

private:
    const uint32_t* types_;
    uint32_t count_;
};

// ext2/ext3 read-only-compatible feature: only groups 0, 1 and the powers
// of 3, 5 and 7 carry a superblock copy.
constexpr uint32_t kExt2RoCompatSparseSuper = 0x1;

// Number of block groups that hold a superblock (primary or backup), given
// the superblock's read-only-compatible feature word and the group count.
uint32_t SuperblockGroupCount(uint32_t ro_compat_features, uint32_t groups) noexcept;

}  // namespace DaProcessor

// File-system type numbers, shared by the partition manager's requests and
// the file-system processors above it.
#pragma once

#include <cstdint>

enum fs_type : int32_t {
    fs_none = 0,
    fs_reiser4 = 1,
    fs_reiserfs = 2,
    fs_jfs = 3,
    fs_ext3 = 4,
    fs_ext2 = 5,
    fs_xfs = 6,
    fs_ntfs = 7,
    fs_hpfs = 8,
    fs_fat16 = 9,  // also FAT12
    fs_fat32 = 10,
    fs_lswap = 11,
};

// The loader's own partition beside the Windows one (an NT 6 boot manager's
// small volume, or an NT loader's partition naming Windows on another):
// restored whole from its image, not through the copy-on-read disk. The
// boot-time driver fetches blocks of the Windows volume only, so a block of
// the loader's volume left in the image would never come back, and the
// volume is small.
//
// Its boot area must be on the destination already (CopyBootArea); it is
// written again after the copy, so that the destination's geometry stays in
// the boot sector and the FAT mirrors stay alike. An NTFS volume's backup
// boot sector, behind the volume's counted sectors and so outside its
// image, is written from the restored boot sector. Checked
// before anything is written: the stream's sectors fit the partition and
// the partition the destination.
#pragma once

#include <cstdint>

#include "resizer/backup/volume_info.h"

namespace Fdisk {
class SimpleDisk;
}
namespace resizer {
class ImageStream;
}

namespace Flitback {

struct LoaderVolume {
    resizer::ImageStream* stream = nullptr;  // the volume's image stream
    Fdisk::SimpleDisk* target = nullptr;     // the destination disk
    uint64_t target_first = 0;               // the partition's first sector there
    uint64_t partition_sectors = 0;          // the partition's size
    resizer::VolumeInfo volume;              // its stored description
    bool edit_boot_ini = false;              // the NT loader's boot.ini is trimmed there
};

namespace LoaderResult {
constexpr uint32_t kNotRestored = 14;  // the copy was refused or failed
constexpr uint32_t kNoBootIni = 26;
constexpr uint32_t kBootIniEdit = 27;
}  // namespace LoaderResult

// Copies every stored block of the volume to the destination; 0 or a
// LoaderResult code. What was written before a failure stays.
uint32_t RestoreLoaderVolume(const LoaderVolume& v);

// Trims the boot.ini of the restored loader volume to its first entry, on
// the destination directly (the volume is whole there); 0 or a
// LoaderResult code.
uint32_t EditLoaderBootIni(const LoaderVolume& v);

}  // namespace Flitback

// The preparation of one restored Windows volume, holding the loader too
// or not (a loader of its own partition is restored whole beside it,
// loader_volume.h): the copy-on-read disk over its image stream and its
// place on the destination, the two boot file read passes, then, in
// pass-through, the offline edits, the boot.ini edit and the bitmap file.
//
// boot.ini is edited on the same copy-on-read disk as everything else,
// after the edits and before the bitmap file: a fresh copy-on-read disk
// would know nothing of what was restored and written, and its first reads
// would fetch the image's blocks over the edited registry, driver file and
// directory records. The edit's own writes are then counted in the bitmap
// file like every other.
#pragma once

#include <cstdint>
#include <functional>

#include "recovery/flitback/boot_volume_edit.h"
#include "resizer/backup/volume_info.h"

namespace Fdisk {
class SimpleDisk;
}

namespace Flitback {

struct VolumePreparation {
    Fdisk::SimpleDisk* stream = nullptr;  // the volume's image stream (its sector 0 first)
    Fdisk::SimpleDisk* target = nullptr;  // the destination disk
    uint64_t target_first = 0;            // the partition's first sector there
    resizer::VolumeInfo volume;           // its stored description
    // The offline edits; the target start and the cluster size are taken
    // from the fields above.
    BootVolumeEdit edit;
    bool winload = false;       // an NT 6 loader (its Boot folder)
    bool edit_boot_ini = true;  // off for NT 6, which has no boot.ini
    MemoryBlock file_list;      // "winfile.lst", for the second read pass
    // Told 35 after the first read pass, 60 after the second, then the
    // edits' steps (EditBootVolume).
    std::function<void(uint32_t percent)> progress;
};

namespace PrepareResult {
constexpr uint32_t kSystemVolume = 14;  // the disk could not be built or pass 1 failed
constexpr uint32_t kBootVolume = 15;    // pass 2 failed
constexpr uint32_t kMount = 16;
constexpr uint32_t kNoBootIni = 26;
constexpr uint32_t kBootIniEdit = 27;
}  // namespace PrepareResult

// The volume's boot area must be on the destination already (CopyBootArea):
// the copy-on-read disk counts it as restored. 0, or the code of the step
// that failed (PrepareResult, EditResult); what was written before it stays
// on the destination.
uint32_t PrepareRestoredVolume(const VolumePreparation& p, DriverChoice* choice = nullptr);

}  // namespace Flitback

/*
 * Presents the input as a disk to the swap, HPFS and XFS processors in turn; each has its own try
 * block, so a refusal by one leaves the others to run.
 */
#include "resizer/fuzz/superblock_targets.h"

#include <cstring>
#include <vector>

#include "file/bitmap.h"
#include "resizer/fuzz/read_only_disk.h"
#include "resizer/hpfs/hpfs_processor.h"
#include "resizer/swap/linux_swap_processor.h"
#include "resizer/xfs/xfs_processor.h"

namespace resizer::Fuzz {

namespace {

template <typename P>
void Read(ReadOnlyDisk& disk) {
    try {
        P p;
        p.SetPlacement(&disk, 0, 0, disk.SectorCount(), nullptr, nullptr, nullptr);
        p.ReadSuperblock();
        VolumeInfo d;
        p.GetVolumeInfo(d);
        p.ReadControlStructures(0, nullptr);
        Bitmap used;
        p.GetBitmap(used);
    } catch (const Common::Error&) {
        // The processors' refusals and the disk's read errors.
    }
}

}  // namespace

int SuperblockVolume(const uint8_t* data, size_t size) {
    // An empty input must not get through: ReadOnlyDisk takes size / 512 - 1 as its last sector,
    // which would wrap.
    if (size < 512) return 0;
    ReadOnlyDisk disk(data, size);
    Read<LinuxSwapProcessor>(disk);
    Read<HPFSProcessor>(disk);
    Read<XFSProcessor>(disk);
    return 0;
}

}  // namespace resizer::Fuzz

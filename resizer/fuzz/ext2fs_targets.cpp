/*
 * Wraps the input as a disk and takes it through the ext2 and then the ext3 processor, from
 * superblock to control structures, bitmap and volume description, swallowing their errors.
 */
#include "resizer/fuzz/ext2fs_targets.h"

#include <cstring>
#include <vector>

#include "file/bitmap.h"
#include "resizer/ext2fs/ext2fs_processor.h"
#include "resizer/fuzz/read_only_disk.h"

namespace resizer::Fuzz {

namespace {

template <typename P>
void Read(ReadOnlyDisk& disk) {
    for (uint32_t mode : {1u, 0u}) {
        try {
            // A fresh processor for each mode, with the try inside the loop, so a refusal in mode
            // 1 still lets mode 0 run.
            P p;
            p.SetPlacement(&disk, 0, 0, disk.SectorCount(), nullptr, nullptr, nullptr);
            p.ReadSuperblock();
            p.ReadControlStructures(mode, nullptr);
            Bitmap used;
            p.GetBitmap(used);
            VolumeInfo d;
            p.GetVolumeInfo(d);
        } catch (const Error&) {
        } catch (const Common::Error&) {
            // Read errors of the disk carry the engine's number.
        }
    }
}

}  // namespace

int Ext2Volume(const uint8_t* data, size_t size) {
    if (size < 512) return 0;
    ReadOnlyDisk disk(data, size);
    Read<Ext2fsProcessor>(disk);
    Read<Ext3fsProcessor>(disk);
    return 0;
}

}  // namespace resizer::Fuzz

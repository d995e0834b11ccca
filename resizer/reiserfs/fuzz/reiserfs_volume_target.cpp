#include "resizer/reiserfs/fuzz/reiserfs_volume_target.h"

#include "file/bitmap.h"
#include "resizer/fuzz/read_only_disk.h"
#include "resizer/reiserfs/reiserfs_processor.h"

namespace resizer::Fuzz {

namespace {

// Room for the superblock at 64 KiB, a journal and a small tree at 512-byte
// blocks; the input is the volume's start.
constexpr size_t kVolumeBytes = 2u << 20;

}  // namespace

int ReiserfsVolume(const uint8_t* data, size_t size) {
    ReadOnlyDisk disk(data, size, kVolumeBytes);
    for (uint32_t mode : {1u, 0u}) {
        try {
            ReiserFSProcessor p;
            p.SetPlacement(&disk, 0, 0, disk.SectorCount(), nullptr, nullptr, nullptr);
            p.ReadSuperblock();
            p.ReadControlStructures(mode, nullptr);
            Bitmap used;
            p.GetBitmap(used);
            VolumeInfo d;
            p.GetVolumeInfo(d);
        } catch (const Common::Error&) {
            // Every rejection is a named error.
        }
    }
    return 0;
}

}  // namespace resizer::Fuzz

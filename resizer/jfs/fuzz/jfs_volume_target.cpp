#include "resizer/jfs/fuzz/jfs_volume_target.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "file/bitmap.h"
#include "resizer/fuzz/read_only_disk.h"
#include "resizer/jfs/jfs_processor.h"

namespace resizer::Fuzz {

namespace {

// The smallest volume mkfs.jfs makes: the input is its start, so a small
// input still reaches the maps.
constexpr size_t kVolumeBytes = 16u << 20;

}  // namespace

int JfsVolume(const uint8_t* data, size_t size) {
    ReadOnlyDisk disk(data, size, kVolumeBytes);
    for (uint32_t mode : {1u, 0u}) {
        try {
            JFSProcessor p;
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

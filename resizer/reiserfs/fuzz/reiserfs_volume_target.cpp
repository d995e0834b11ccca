#include "resizer/reiserfs/fuzz/reiserfs_volume_target.h"

#include <algorithm>
#include <vector>

#include "file/bitmap.h"
#include "resizer/fuzz/read_only_disk.h"
#include "resizer/reiserfs/reiserfs_processor.h"

namespace resizer::Fuzz {

namespace {

// The input begins at the superblock (64 KiB into the volume), so that a
// small input reaches the bitmaps, the journal and the tree of a volume of
// 512-byte blocks.
constexpr size_t kSuperblockAt = 65536;
constexpr size_t kVolumeBytes = 256u << 10;

}  // namespace

int ReiserfsVolume(const uint8_t* data, size_t size) {
    std::vector<uint8_t> volume(kSuperblockAt, 0);
    volume.insert(volume.end(), data, data + std::min(size, kVolumeBytes - kSuperblockAt));
    ReadOnlyDisk disk(volume.data(), volume.size(), kVolumeBytes);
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
